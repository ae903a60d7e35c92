// Calls of the program's commands through the loopback host, as the main page makes them.
import { expect, raw_request, type Devhost } from './devhost';

export async function call(devhost: Devhost, command: string, args: unknown = {}): Promise<{ ok: boolean; value: unknown }> {
  const reply = await raw_request(devhost, {
    method: 'POST',
    path: `/ipc/${command}`,
    headers: { 'X-Brenza-Token': devhost.tokens.main, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return { ok: reply.status === 200, value: JSON.parse(reply.body) };
}

/** The reply of a command that must succeed. */
export async function value<T = unknown>(devhost: Devhost, command: string, args: unknown = {}): Promise<T> {
  const reply = await call(devhost, command, args);
  expect(reply.ok, `${command} ${JSON.stringify(args)}: ${JSON.stringify(reply.value)}`).toBe(true);
  return reply.value as T;
}

/** The error text of a command that must be refused. */
export async function refusal(devhost: Devhost, command: string, args: unknown): Promise<unknown> {
  const reply = await call(devhost, command, args);
  expect(reply.ok, `${command} should be refused`).toBe(false);
  return reply.value;
}
