// One inspection at a time from this page: ids that grow for the whole page load, the 300 ms progress
// poll, the cancel, and replies of earlier runs dropped by comparing ids.
import { invoke } from '../../shared/brand';
import { error_message } from '../errors';
import type { InspectionReport } from './report';

let inspection_counter = Date.now();

/** The id of a new run: the page-wide counter plus one, kept as the counter's new value. */
export function next_inspection_id(): number {
  inspection_counter += 1;
  return inspection_counter;
}

export const progress_interval_ms = 300;

export interface RunCallbacks {
  progress(count: number): void;
  done(report: InspectionReport): void;
  failed(text: string): void;
  /** Called last, whatever the outcome, while the run is still current. */
  ended(): void;
}

/** The run in flight, if any; `current` is false once it has ended or been forgotten. */
export class InspectionRun {
  readonly id = next_inspection_id();
  private current = true;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(options: Record<string, unknown>, private readonly callbacks: RunCallbacks) {
    this.timer = setInterval(() => this.poll(), progress_interval_ms);
    invoke<InspectionReport>('inspect', { id: this.id, options }).then(
      (report) => {
        if (!this.current) return;
        this.callbacks.done(report);
        this.finish();
      },
      (error: unknown) => {
        if (!this.current) return;
        this.callbacks.failed(error_message(error));
        this.finish();
      },
    );
  }

  get active(): boolean {
    return this.current;
  }

  private poll(): void {
    invoke<number | null>('inspection_progress', { id: this.id }).then(
      (value) => {
        if (this.current && typeof value === 'number') this.callbacks.progress(value);
      },
      () => undefined,
    );
  }

  private finish(): void {
    this.stop_polling();
    this.current = false;
    this.callbacks.ended();
  }

  private stop_polling(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  /** Asks the host to stop the walk; the pending `inspect` then replies with the partial report. */
  cancel(): Promise<void> {
    return invoke<null>('cancel_inspection', { id: this.id }).then(() => undefined);
  }

  /** The page goes away: the host is asked to stop, and every later reply is dropped. */
  forget(): void {
    if (!this.current) return;
    this.current = false;
    this.stop_polling();
    invoke('cancel_inspection', { id: this.id }).catch(() => undefined);
  }
}
