// The clip request against a fake host: the clip's type, stale replies, releasing URLs and retrying.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResultFile } from '../results/results_model';
import { settle, view_per_test } from '../test_view';
import { useClip, type Clip } from './clip';

const view = view_per_test();

interface Pending {
  args: Record<string, unknown>;
  answer: (bytes: number[]) => void;
  refuse: (text: string) => void;
}

let pending: Pending[];
let made: { url: string; type: string }[];
let released: string[];
let seen: Clip;

beforeEach(() => {
  pending = [];
  made = [];
  released = [];
  Object.defineProperty(URL, 'createObjectURL', {
    value: (blob: Blob) => {
      const url = `blob:${made.length}`;
      made.push({ url, type: blob.type });
      return url;
    },
    configurable: true,
  });
  Object.defineProperty(URL, 'revokeObjectURL', { value: (url: string) => released.push(url), configurable: true });
  vi.stubGlobal(
    'fetch',
    vi.fn(
      (_url: string, init: { body: string }) =>
        new Promise<Response>((resolve) => {
          pending.push({
            args: JSON.parse(init.body) as Record<string, unknown>,
            answer: (bytes) =>
              resolve(new Response(Uint8Array.from(bytes), { headers: { 'Content-Type': 'application/octet-stream' } })),
            refuse: (text) => resolve(new Response(JSON.stringify(text), { status: 400 })),
          });
        }),
    ),
  );
});

const file = (kind: 'video' | 'audio'): ResultFile => ({
  id: 7, path: '/m/a', warning: null, eligible: true, modified: null, links: 1,
  media: { kind, duration: 90, size: 1, format: 'x', codec: 'y', bitrate: null, width: null, height: null, fps: null,
    title: null, artist: null },
});

function Probe({ kind, start }: { kind: 'video' | 'audio'; start: number }) {
  seen = useClip(3, 4, file(kind), start);
  return null;
}

const show = async (kind: 'video' | 'audio', start: number) => {
  await act(async () => view.root.render(<Probe kind={kind} start={start} />));
  await settle();
};

describe('useClip', () => {
  it.each([
    ['video', 'video/webm'],
    ['audio', 'audio/wav'],
  ] as const)('asks for the clip and types a %s clip %s', async (kind, type) => {
    await show(kind, 30);
    expect(pending.map((p) => p.args)).toEqual([{ id: 3, group: 4, file: 7, seconds: 30 }]);
    expect(seen.source).toBeNull();
    pending[0]!.answer([1, 2, 3]);
    await settle();
    expect(seen).toMatchObject({ source: 'blob:0', error: '' });
    expect(made).toEqual([{ url: 'blob:0', type }]);
  });

  it('drops a reply for a start that is no longer current and releases the replaced clip', async () => {
    await show('video', 0);
    pending[0]!.answer([1]);
    await settle();
    expect(seen.source).toBe('blob:0');

    await show('video', 30);
    expect(released).toEqual(['blob:0']);
    expect(seen.source).toBeNull();
    await show('video', 60);
    pending[1]!.answer([2]);
    await settle();
    // The reply for 30 s arrived after the start moved on: no URL is kept for it.
    expect(seen.source).toBeNull();
    expect(made).toHaveLength(1);
    pending[2]!.answer([3]);
    await settle();
    expect(seen.source).toBe('blob:1');

    await act(async () => view.root.render(null));
    expect(released).toEqual(['blob:0', 'blob:1']);
  });

  it('shows the host message and asks again on retry', async () => {
    await show('audio', 0);
    const busy = 'Hay dos tramos en preparación. Inténtalo de nuevo en unos segundos.';
    pending[0]!.refuse(busy);
    await settle();
    expect(seen).toMatchObject({ source: null, error: busy });

    await act(async () => seen.retry());
    await settle();
    expect(seen.error).toBe('');
    expect(pending).toHaveLength(2);
    expect(pending[1]!.args).toEqual({ id: 3, group: 4, file: 7, seconds: 0 });
    pending[1]!.answer([9]);
    await settle();
    expect(seen.source).toBe('blob:0');
  });

  it('ignores a failure that arrives after the start changed', async () => {
    await show('audio', 0);
    await show('audio', 30);
    pending[0]!.refuse('tarde');
    await settle();
    expect(seen.error).toBe('');
  });
});
