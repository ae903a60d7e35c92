// The page-wide holder of the scan: starts it, polls its status without ever overlapping two requests,
// and sends pause, resume and cancel. Plain TypeScript: React reads it through useSyncExternalStore.
import type { MediaKind, Options } from '../setup/options';

export type ScanStage =
  | 'enumerating' | 'partial' | 'hashing' | 'verifying' | 'photographing' | 'mediasampling'
  | 'completed' | 'cancelled' | 'failed';

export interface ScanStatus {
  id: number;
  stage: ScanStage;
  paused: boolean;
  cancelling: boolean;
  possibleOnly: boolean;
  photos: boolean;
  photosRead: number;
  mediaKind: MediaKind | null;
  mediaRead: number;
  photoLimit: boolean;
  files: number;
  folders: number;
  dataBytes: number;
  readBytes: number;
  groups: number;
  duplicates: number;
  recoverable: number;
  errors: number;
  skipped: number;
  errorSamples: string[];
  done: number;
  total: number;
  elapsedMs: number;
  stageMs: number;
  finishedAt: number | null;
}

export type ControlAction = 'pause' | 'resume' | 'cancel';

export interface TrackerState {
  progress: ScanStatus | null;
  last_completed: ScanStatus | null;
  polling: boolean;
  busy: boolean;
  error: string;
  /** The host stopped answering the status polls: the progress shown is the last one received and is no
   *  longer moving. Cleared by the next status reply (after "Actualizar estado") and by a started scan. */
  lost: boolean;
}

export type Call = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface TrackerClock {
  set_timeout(run: () => void, ms: number): number;
  clear_timeout(handle: number): void;
  /** True while the page's document is hidden (the window minimised, for instance). */
  hidden(): boolean;
}

export const poll_visible_ms = 300;
export const poll_hidden_ms = 1200;
export const poll_failed_text =
  'No se pudo consultar el análisis. Usa «Actualizar estado» para volver a conectarte.';

export const final_stages: readonly ScanStage[] = ['completed', 'cancelled', 'failed'];

export function is_scan_running(status: ScanStatus | null | undefined): boolean {
  return !!status && !final_stages.includes(status.stage);
}

function message_of(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The status shown for a scan the host has just accepted, before its first status arrives. */
export function placeholder_status(id: number, options: Options): ScanStatus {
  return {
    id,
    stage: 'enumerating',
    paused: false,
    cancelling: false,
    possibleOnly: options.mediaKind === undefined && options.photoSimilarity === undefined && options.mode === 'quick',
    photos: options.photoSimilarity !== undefined,
    photosRead: 0,
    mediaKind: options.mediaKind ?? null,
    mediaRead: 0,
    photoLimit: false,
    files: 0,
    folders: 0,
    dataBytes: 0,
    readBytes: 0,
    groups: 0,
    duplicates: 0,
    recoverable: 0,
    errors: 0,
    skipped: 0,
    errorSamples: [],
    done: 0,
    total: 0,
    elapsedMs: 0,
    stageMs: 0,
    finishedAt: null,
  };
}

export class ScanTracker {
  private state: TrackerState;
  private listeners = new Set<() => void>();
  private timer: number | null = null;
  /** Counts polling runs: a reply of an older run is dropped. */
  private run = 0;
  private in_flight = false;
  private failures = 0;
  private disposed = false;

  constructor(
    private readonly call: Call,
    private readonly clock: TrackerClock,
    polling: boolean,
  ) {
    this.state = { progress: null, last_completed: null, polling, busy: false, error: '', lost: false };
    if (polling) this.start_polling();
  }

  snapshot = (): TrackerState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(changes: Partial<TrackerState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...changes };
    for (const listener of [...this.listeners]) listener();
  }

  private take_status(status: ScanStatus | null): void {
    const changes: Partial<TrackerState> = { progress: status, lost: false };
    if (status?.stage === 'completed') changes.last_completed = status;
    this.set(changes);
  }

  private start_polling(): void {
    this.run += 1;
    this.failures = 0;
    this.cancel_tick();
    this.in_flight = false;
    if (!this.state.polling) this.set({ polling: true });
    this.ask(this.run);
  }

  private stop_polling(): void {
    this.run += 1;
    this.cancel_tick();
    this.in_flight = false;
    this.set({ polling: false });
  }

  private cancel_tick(): void {
    if (this.timer !== null) this.clock.clear_timeout(this.timer);
    this.timer = null;
  }

  private ask(run: number): void {
    if (this.disposed || run !== this.run || this.in_flight) return;
    this.in_flight = true;
    this.call<ScanStatus | null>('scan_status').then(
      (status) => {
        if (run !== this.run || this.disposed) return;
        this.in_flight = false;
        this.failures = 0;
        this.take_status(status);
        if (!is_scan_running(status)) {
          this.stop_polling();
          return;
        }
        this.schedule(run);
      },
      () => {
        if (run !== this.run || this.disposed) return;
        this.in_flight = false;
        this.failures += 1;
        if (this.failures >= 3) {
          this.set({ error: poll_failed_text, lost: true });
          this.stop_polling();
          return;
        }
        this.schedule(run);
      },
    );
  }

  private schedule(run: number): void {
    const delay = this.clock.hidden() ? poll_hidden_ms : poll_visible_ms;
    this.timer = this.clock.set_timeout(() => {
      this.timer = null;
      this.ask(run);
    }, delay);
  }

  /** Starts a scan; true when the host accepted it. */
  async begin(options: Options): Promise<boolean> {
    this.set({ busy: true, error: '' });
    try {
      const id = await this.call<number>('start_scan', { options });
      this.set({ progress: placeholder_status(id, options), lost: false });
      this.start_polling();
      return true;
    } catch (error) {
      this.set({ error: message_of(error) });
      return false;
    } finally {
      this.set({ busy: false });
    }
  }

  /** Pauses, resumes or cancels the scan shown, then reads its status once. */
  async control(action: ControlAction): Promise<void> {
    const progress = this.state.progress;
    if (!progress) return;
    this.set({ busy: true });
    try {
      await this.call('control_scan', { id: progress.id, action });
      this.take_status(await this.call<ScanStatus | null>('scan_status'));
    } catch (error) {
      this.set({ error: message_of(error) });
    } finally {
      this.set({ busy: false });
    }
  }

  /** Clears the error and polls again (already polling: only the error is cleared). */
  refresh(): void {
    this.set({ error: '' });
    if (!this.state.polling) this.start_polling();
  }

  dispose(): void {
    this.run += 1;
    this.cancel_tick();
    this.disposed = true;
    this.listeners.clear();
  }
}
