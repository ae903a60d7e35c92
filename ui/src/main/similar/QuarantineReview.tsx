// The parts of a pair comparison that act on the choice: one side of the pair with its keep button, the
// notices and the quarantine confirmation, and the row of actions.
import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { Icon } from '../components/Icon';
import { file_name_of } from '../components/folders';
import type { ResultFile } from '../results/results_model';
import type { MoveTexts, QuarantineMove } from './useQuarantineMove';
import { FileName } from '../components/FileName';
import { PathText } from '../components/PathText';

export function KeepButton({ move, file, texts }: { move: QuarantineMove; file: ResultFile; texts: MoveTexts }) {
  const kept = move.kept?.id === file.id;
  return (
    <button
      type="button"
      className={kept ? 'button primary keep-button' : 'button secondary keep-button'}
      aria-pressed={kept}
      disabled={!move.can_keep}
      onClick={() => move.keep(file)}
    >
      <Icon name="check" size={17} /> {kept ? texts.kept : texts.keep}
    </button>
  );
}

/** One file of the pair: its name (and a tag), what the dialog shows of it, its path, its warning and the
 *  keep button. The side of the kept file is marked. */
export function PairSide({
  file,
  move,
  texts,
  tag,
  children,
}: {
  file: ResultFile;
  move: QuarantineMove;
  texts: MoveTexts;
  tag?: ReactNode;
  children: ReactNode;
}) {
  const name = file_name_of(file.path);
  const kept = move.kept?.id === file.id;
  return (
    // Named by the path: the two files of a pair may bear the same name.
    <section
      className={kept ? 'preview-pane pair-side keep-pane kept-side' : 'preview-pane pair-side'}
      aria-label={file.path}
    >
      <h3>
        <FileName name={name} title={file.path} />
        {tag}
      </h3>
      {children}
      <p className="pair-path" title={file.path}>
        <PathText path={file.path} />
      </p>
      {file.warning && <p className="file-warning">{file.warning}</p>}
      <KeepButton move={move} file={file} texts={texts} />
    </section>
  );
}

/** How far to scroll an area so that a part of it shows: the part's top and height and the area's visible
 *  height, in pixels, the top measured from the area's visible top. A part in view stays where it is; a
 *  part below comes up to the bottom edge, or to the top edge when it is taller than the area. */
export function scroll_to_show(top: number, height: number, visible: number): number {
  // Whole pixels, rounded away from the section: the body scrolls by whole pixels, and a fraction left
  // over would cut the section's last line.
  if (top < 0 || height > visible) return Math.floor(top);
  return Math.max(0, Math.ceil(top + height - visible));
}

/** The error, the notice of a protected other file and, while reviewing, the confirmation. */
export function QuarantineReview({ move, texts }: { move: QuarantineMove; texts: MoveTexts }) {
  const { kept, other } = move;
  const section = useRef<HTMLElement>(null);
  // The confirmation opens below the two sides: each time, once it is laid out, scroll the dialog's body
  // so that it shows whole (its start, when it is taller than the body). What is laid out later (a picture
  // that arrives, text that wraps anew) keeps it in view, until the user scrolls or acts in the body.
  useEffect(() => {
    if (!move.reviewing) return;
    const element = section.current;
    const area = element?.closest<HTMLElement>('.comparison-body');
    if (!element || !area) return;
    let following = true;
    const show = () => {
      if (!following) return;
      const box = element.getBoundingClientRect();
      const view = area.getBoundingClientRect();
      area.scrollTop += scroll_to_show(box.top - view.top - area.clientTop, box.height, area.clientHeight);
    };
    const request = requestAnimationFrame(show);
    const observer = new ResizeObserver(show);
    observer.observe(area);
    for (const child of Array.from(area.children)) observer.observe(child);
    const user_events = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const;
    const stop = () => {
      following = false;
    };
    for (const name of user_events) area.addEventListener(name, stop, { passive: true });
    return () => {
      cancelAnimationFrame(request);
      observer.disconnect();
      for (const name of user_events) area.removeEventListener(name, stop);
    };
  }, [move.reviewing]);
  return (
    <>
      {move.error !== '' && (
        <p className="alert" role="alert">
          {move.error}
        </p>
      )}
      {other && !other.eligible && <p className="notice">{texts.ineligible}</p>}
      {move.reviewing && kept && other && (
        <section ref={section} className="quarantine-review" aria-label="Confirmación de cuarentena">
          <p>
            <strong>{texts.confirm}</strong>
          </p>
          <dl>
            <div>
              <dt>Conservar</dt>
              <dd>
                <PathText path={kept.path} />
              </dd>
            </div>
            <div>
              <dt>Mover a cuarentena</dt>
              <dd>
                <PathText path={other.path} />
              </dd>
            </div>
          </dl>
          <p className="muted">{texts.caution}</p>
          {other.warning !== null && (
            <label className="checkbox">
              <input
                type="checkbox"
                checked={move.acknowledged}
                disabled={move.moving}
                onChange={(event) => move.set_acknowledged(event.target.checked)}
              />
              {texts.acknowledge}
            </label>
          )}
        </section>
      )}
    </>
  );
}

/** "Cerrar" or "Volver a comparar", and the primary button that opens the review and then moves. */
export function ReviewActions({
  move,
  close,
  primary,
}: {
  move: QuarantineMove;
  close: () => void;
  /** The primary button, which takes the focus when the dialog is shown again after a refusal. */
  primary?: RefObject<HTMLButtonElement | null>;
}) {
  return (
    <div className="dialog-actions">
      <button
        type="button"
        className="button secondary"
        disabled={move.moving}
        onClick={move.reviewing ? move.back : close}
      >
        {move.reviewing ? 'Volver a comparar' : 'Cerrar'}
      </button>
      <button ref={primary} type="button" className="button primary" disabled={!move.can_go_on} onClick={move.go_on}>
        <Icon name="lock" size={17} />
        {move.moving ? 'Moviendo…' : move.reviewing ? 'Mover a cuarentena' : 'Revisar envío a cuarentena'}
      </button>
    </div>
  );
}
