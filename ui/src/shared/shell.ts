// Page side of the application shell: command calls, event subscriptions and the folder picker.
//
// The same code runs in both hosts. The desktop host serves the pages on its own scheme, takes commands as
// script messages on window.webkit.messageHandlers.brenza (each answered with the status, type and body the
// loopback host would send), marks the page with window.__BRENZA_HOST__ = 'desktop' before any page script
// runs and delivers events by calling window.__brenza_deliver. The loopback host serves the pages and the
// commands (/ipc/<name>) on http://127.0.0.1:PORT, names the window by a token that it hands over in the page
// address (#token=…) and pushes events as server-sent events on /events.

/** The desktop host's answer to a command message: a binary reply's body is its bytes in base64. */
export interface DesktopReply {
  status: number;
  type: string;
  body: string;
}

interface DesktopChannel {
  postMessage(message: { command: string; body: string }): Promise<DesktopReply>;
}

declare global {
  interface Window {
    __BRENZA_HOST__?: string;
    __brenza_deliver?: (event: string, payload_json: string) => void;
    webkit?: { messageHandlers?: Record<string, DesktopChannel | undefined> };
  }
}

export type EventHandler<T = unknown> = (payload: T) => void;
export type UnlistenFn = () => Promise<void>;

const token_key = 'brenza.token';

/** The loopback token of this page: taken from the address once, then kept for reloads of the tab. */
function take_token(): string | null {
  let token: string | null = null;
  try {
    token = new URLSearchParams(window.location.hash.slice(1)).get('token');
  } catch {
    token = null;
  }
  if (token) {
    try {
      window.sessionStorage.setItem(token_key, token);
    } catch {
      // Storage unavailable: the token still serves this load.
    }
    window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
    return token;
  }
  try {
    return window.sessionStorage.getItem(token_key);
  } catch {
    return null;
  }
}

const token = take_token();
const desktop = window.__BRENZA_HOST__ === 'desktop';
const host_present = desktop || token !== null;
// Taken as the page loads, before any other script of the page could replace it.
const channel = desktop ? window.webkit?.messageHandlers?.brenza : undefined;

/** True when the page runs inside one of the program's windows (desktop or loopback host). */
export function in_host(): boolean {
  return host_present;
}

/** The error text carried by a refused call: a JSON string, or the raw body when it is not one. */
function error_text(body: string): string {
  try {
    const value: unknown = JSON.parse(body);
    if (typeof value === 'string') return value;
  } catch {
    // Not JSON: the body is the text.
  }
  return body;
}

/**
 * Calls a command of the program. Resolves with the reply (a JSON value, or the bytes of a binary reply);
 * rejects with an Error whose message is the host's error text, unchanged.
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = desktop ? await send_message(command, args) : await send_request(command, args);
  if (response.status !== 200) {
    throw new Error(error_text(await response.text()));
  }
  const type = (response.headers.get('Content-Type') ?? '').split(';')[0]!.trim().toLowerCase();
  if (type === 'application/octet-stream') {
    return new Uint8Array(await response.arrayBuffer()) as T;
  }
  return (await response.json()) as T;
}

/** A command as a request to the loopback host. */
function send_request(command: string, args: Record<string, unknown>): Promise<Response> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token !== null) headers['X-Brenza-Token'] = token;
  return fetch('/ipc/' + command, { method: 'POST', headers, body: JSON.stringify(args) });
}

/** A command as a message to the desktop host; its answer read as the loopback host's reply would be. */
async function send_message(command: string, args: Record<string, unknown>): Promise<Response> {
  if (!channel) throw new Error('No se pudo llamar a Tarvik Brenza: falta el canal de comandos de la ventana.');
  const reply = await channel.postMessage({ command, body: JSON.stringify(args) });
  const body = reply.type === 'application/octet-stream' ? from_base64(reply.body) : reply.body;
  return new Response(body, { status: reply.status, headers: { 'Content-Type': reply.type } });
}

function from_base64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// ---- events ----

interface Subscriber {
  handler: EventHandler<never>;
}

interface Subscription {
  subscribers: Set<Subscriber>;
  /** Settles when the host has confirmed (or refused) the subscription. */
  ready: Promise<void>;
}

const subscriptions = new Map<string, Subscription>();

/** Host calls for one event name run one after another, so a quick unlisten and listen keep their order. */
const host_calls = new Map<string, Promise<unknown>>();

function in_order<T>(event: string, call: () => Promise<T>): Promise<T> {
  const previous = host_calls.get(event) ?? Promise.resolve();
  const next = previous.then(call, call);
  const settled = next.then(
    () => undefined,
    () => undefined,
  );
  host_calls.set(event, settled);
  void settled.then(() => {
    if (host_calls.get(event) === settled) host_calls.delete(event);
  });
  return next;
}

function deliver(event: string, payload: unknown): void {
  const subscription = subscriptions.get(event);
  if (!subscription) return;
  for (const subscriber of [...subscription.subscribers]) {
    try {
      (subscriber.handler as EventHandler)(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

window.__brenza_deliver = (event: string, payload_json: string): void => {
  deliver(event, JSON.parse(payload_json));
};

let stream: Promise<void> | null = null;

/** Opens the loopback host's event stream once and resolves when it is connected. */
function open_stream(): Promise<void> {
  if (desktop || token === null) return Promise.resolve();
  if (stream) return stream;
  const source = new EventSource('/events?token=' + encodeURIComponent(token));
  const opening = new Promise<void>((resolve, reject) => {
    const opened = (): void => {
      settle();
      resolve();
    };
    // A failure while connecting makes the source retry by itself; only a closed source is final.
    const failed = (): void => {
      if (source.readyState !== EventSource.CLOSED) return;
      settle();
      reject(new Error('No se pudo abrir el canal de eventos.'));
    };
    const settle = (): void => {
      source.removeEventListener('open', opened);
      source.removeEventListener('error', failed);
    };
    source.addEventListener('open', opened);
    source.addEventListener('error', failed);
  });
  source.addEventListener('message', (message: MessageEvent<string>) => {
    let parsed: unknown;
    try {
      parsed = JSON.parse(message.data);
    } catch (error) {
      console.error(error);
      return;
    }
    if (typeof parsed === 'object' && parsed !== null && typeof (parsed as { event?: unknown }).event === 'string') {
      const { event, payload } = parsed as { event: string; payload?: unknown };
      deliver(event, payload ?? null);
    }
  });
  stream = opening.catch((error: unknown) => {
    source.close();
    stream = null;
    throw error;
  });
  return stream;
}

function subscribe(event: string): Promise<void> {
  return in_order(event, async () => {
    await open_stream();
    await invoke('shell.listen', { event });
  });
}

function unsubscribe(event: string): Promise<void> {
  return in_order(event, async () => {
    await invoke('shell.unlisten', { event });
  });
}

/**
 * Subscribes to an event of the host. Resolves, once the host has registered the subscription, with a
 * function that ends it; the host is told to stop sending the event when its last handler is removed.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const subscriber: Subscriber = { handler };
  let subscription = subscriptions.get(event);
  if (!subscription) {
    const created: Subscription = { subscribers: new Set(), ready: subscribe(event) };
    subscriptions.set(event, created);
    created.ready.catch(() => {
      if (subscriptions.get(event) === created) subscriptions.delete(event);
    });
    subscription = created;
  }
  subscription.subscribers.add(subscriber);
  try {
    await subscription.ready;
  } catch (error) {
    subscription.subscribers.delete(subscriber);
    throw error;
  }
  const owner = subscription;
  let active = true;
  return async () => {
    if (!active) return;
    active = false;
    owner.subscribers.delete(subscriber);
    if (owner.subscribers.size === 0 && subscriptions.get(event) === owner) {
      subscriptions.delete(event);
      await unsubscribe(event);
    }
  };
}

/** Subscribes for one delivery only: the subscription ends as the handler is called. */
export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let fired = false;
  let stop: UnlistenFn | null = null;
  stop = await listen<T>(event, (payload) => {
    if (fired) return;
    fired = true;
    if (stop) void stop().catch((error: unknown) => console.error(error));
    handler(payload);
  });
  if (fired) void stop().catch((error: unknown) => console.error(error));
  return stop;
}

/** Emits an event from the page. Both windows are refused this by the host; the refusal is the rejection. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('shell.emit', { event, payload: payload ?? null });
}

export interface FolderDialogOptions {
  /** Title of the dialog. */
  title?: string;
  /** Whether several folders may be chosen. */
  multiple?: boolean;
}

/** Asks the user for folders. Resolves with their absolute paths, or null when the user cancels. */
export function open_folder_dialog(options: FolderDialogOptions = {}): Promise<string[] | null> {
  const args: Record<string, unknown> = {};
  if (options.title !== undefined) args.title = options.title;
  if (options.multiple !== undefined) args.multiple = options.multiple;
  return invoke<string[] | null>('shell.open_folders', args);
}

export interface DropPosition {
  x: number;
  y: number;
}

/** What the main window reports while files or folders are dragged over it from the system. */
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: DropPosition }
  | { type: 'over'; position: DropPosition }
  | { type: 'drop'; paths: string[]; position: DropPosition }
  | { type: 'leave' };

/** The host's event that carries the drag-and-drop notifications of the main window. */
export const drag_drop_event = 'drag-drop';

/** Subscribes to the drag-and-drop notifications of the main window; resolves with the function that ends it. */
export function on_drag_drop(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  return listen<DragDropEvent>(drag_drop_event, handler);
}
