import { describe, expect, it } from 'vitest';
import { scan_form_defaults, build_scan_options } from '../setup/options';
import { poll_failed_text, ScanTracker, type ScanStatus, type TrackerClock } from './tracker';

/** A host whose replies the test releases one by one, and a clock the test advances by hand. */
function harness(polling = true) {
  const requests: { command: string; args: unknown; settle: (ok: boolean, value: unknown) => void }[] = [];
  const call = <T,>(command: string, args?: Record<string, unknown>): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      requests.push({
        command,
        args,
        settle: (ok, value) => (ok ? resolve(value as T) : reject(new Error(String(value)))),
      });
    });
  const timers = new Map<number, { run: () => void; ms: number }>();
  let next = 1;
  let hidden = false;
  const clock: TrackerClock = {
    set_timeout: (run, ms) => {
      timers.set(next, { run, ms });
      return next++;
    },
    clear_timeout: (handle) => void timers.delete(handle),
    hidden: () => hidden,
  };
  const tracker = new ScanTracker(call, clock, polling);
  const flush = () => new Promise((done) => setTimeout(done, 0));
  const tick = async () => {
    const pending = [...timers.entries()];
    timers.clear();
    for (const [, timer] of pending) timer.run();
    await flush();
  };
  const answer = async (ok: boolean, value: unknown) => {
    const request = requests.shift();
    if (!request) throw new Error('no request out');
    request.settle(ok, value);
    await flush();
  };
  return { tracker, requests, timers, tick, answer, flush, set_hidden: (h: boolean) => (hidden = h) };
}

const status = (changes: Partial<ScanStatus>): ScanStatus => ({
  id: 1, stage: 'hashing', paused: false, cancelling: false, possibleOnly: false, photos: false, photosRead: 0,
  mediaKind: null, mediaRead: 0, photoLimit: false, files: 3, folders: 1, dataBytes: 10, readBytes: 5, groups: 0,
  duplicates: 0, recoverable: 0, errors: 0, skipped: 0, errorSamples: [], done: 1, total: 2, elapsedMs: 10,
  stageMs: 5, finishedAt: null, ...changes,
});

describe('status polling', () => {
  it('stops at once when no scan exists', async () => {
    const h = harness();
    expect(h.requests.map((r) => r.command)).toEqual(['scan_status']);
    await h.answer(true, null);
    expect(h.tracker.snapshot()).toMatchObject({ progress: null, polling: false });
    expect(h.timers.size).toBe(0);
  });

  it('keeps one request out at a time, slows down while hidden and stops at a final stage', async () => {
    const h = harness();
    await h.answer(true, status({}));
    expect([...h.timers.values()].map((t) => t.ms)).toEqual([300]);
    await h.tick();
    h.set_hidden(true);
    // A refresh while a request is out neither sends another nor schedules a second tick.
    h.tracker.refresh();
    expect(h.requests).toHaveLength(1);
    await h.answer(true, status({ done: 2 }));
    expect([...h.timers.values()].map((t) => t.ms)).toEqual([1200]);
    await h.tick();
    const done = status({ stage: 'completed', finishedAt: 5 });
    await h.answer(true, done);
    expect(h.tracker.snapshot()).toMatchObject({ progress: done, last_completed: done, polling: false });
    expect(h.timers.size).toBe(0);
  });

  it('two failures and a success keep polling; three in a row stop with the message; refresh restarts', async () => {
    const h = harness();
    await h.answer(false, 'x');
    await h.tick();
    await h.answer(false, 'x');
    await h.tick();
    await h.answer(true, status({}));
    for (let i = 0; i < 3; i += 1) {
      await h.tick();
      await h.answer(false, 'caído');
    }
    expect(h.tracker.snapshot()).toMatchObject({ polling: false, error: poll_failed_text, lost: true });
    h.tracker.refresh();
    expect(h.tracker.snapshot()).toMatchObject({ polling: true, error: '', lost: true });
    expect(h.requests.map((r) => r.command)).toEqual(['scan_status']);
  });

  it('holds the connection as lost only from the third failure until a status arrives', async () => {
    const h = harness();
    await h.answer(true, status({}));
    for (let i = 0; i < 2; i += 1) {
      await h.tick();
      await h.answer(false, 'caído');
      expect(h.tracker.snapshot().lost).toBe(false);
    }
    await h.tick();
    await h.answer(false, 'caído');
    expect(h.tracker.snapshot()).toMatchObject({ lost: true, progress: { done: 1 } });
    // "Actualizar estado" asks again; the progress stays stopped until a reply brings it back to life.
    h.tracker.refresh();
    expect(h.tracker.snapshot().lost).toBe(true);
    for (let i = 0; i < 3; i += 1) {
      if (i > 0) await h.tick();
      await h.answer(false, 'caído');
    }
    expect(h.tracker.snapshot().lost).toBe(true);
    h.tracker.refresh();
    expect(h.tracker.snapshot()).toMatchObject({ lost: true, error: '' });
    await h.answer(true, status({ done: 2 }));
    expect(h.tracker.snapshot()).toMatchObject({ lost: false, error: '', progress: { done: 2 } });
  });
});

describe('begin and control', () => {
  const options = build_scan_options({ ...scan_form_defaults, mode: 'quick' }, ['/a'], true);

  it('shows a placeholder for the new scan and polls it, dropping a reply of the older run', async () => {
    const h = harness();
    const started = h.tracker.begin(options);
    expect(h.tracker.snapshot().busy).toBe(true);
    // The first poll of the page is still out when the scan starts.
    const old_poll = h.requests.shift()!;
    await h.answer(true, 7);
    expect(await started).toBe(true);
    const state = h.tracker.snapshot();
    expect(state).toMatchObject({ busy: false, polling: true });
    expect(state.progress).toMatchObject({ id: 7, stage: 'enumerating', possibleOnly: true, photos: false, mediaKind: null });
    old_poll.settle(true, null);
    await h.flush();
    expect(h.tracker.snapshot().progress?.id).toBe(7);
    expect(h.requests.map((r) => r.command)).toEqual(['scan_status']);
  });

  it('a refused start keeps the host text as the error', async () => {
    const h = harness(false);
    const started = h.tracker.begin(options);
    await h.answer(false, 'Ya hay un análisis en curso.');
    expect(await started).toBe(false);
    expect(h.tracker.snapshot()).toMatchObject({ error: 'Ya hay un análisis en curso.', busy: false, progress: null });
  });

  it('control sends the action for the shown scan and takes the status that follows', async () => {
    const h = harness(false);
    const started = h.tracker.begin(options);
    await h.answer(true, 3);
    await started;
    h.requests.shift();
    const controlled = h.tracker.control('pause');
    expect(h.requests.at(-1)).toMatchObject({ command: 'control_scan', args: { id: 3, action: 'pause' } });
    await h.answer(true, null);
    await h.answer(true, status({ id: 3, paused: true }));
    await controlled;
    expect(h.tracker.snapshot()).toMatchObject({ busy: false, progress: { id: 3, paused: true } });
  });
});
