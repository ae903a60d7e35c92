// A fake host for component tests: the dialog methods and object URLs jsdom lacks, and a command channel
// whose replies the test writes. Call it in a beforeEach; it returns the list of calls made since.
import { vi } from 'vitest';

export interface HostCall {
  command: string;
  args: Record<string, unknown>;
}

export function fake_host(reply: (call: HostCall) => Response | Promise<Response>): HostCall[] {
  const calls: HostCall[] = [];
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
  };
  let urls = 0;
  Object.defineProperty(URL, 'createObjectURL', { value: () => `blob:${(urls += 1)}`, configurable: true });
  Object.defineProperty(URL, 'revokeObjectURL', { value: () => undefined, configurable: true });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: { body: string }) => {
      const call = { command: url.replace('/ipc/', ''), args: JSON.parse(init.body) as Record<string, unknown> };
      calls.push(call);
      return reply(call);
    }),
  );
  return calls;
}

/** A preview reply holding a one-byte JPEG: enough for an image element to be shown. */
export const jpeg_preview = (): Response =>
  new Response(Uint8Array.from([3, 0, 0, 0, 0, 0, 1]), { headers: { 'Content-Type': 'application/octet-stream' } });
