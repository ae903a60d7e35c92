// The modal frame of a pair comparison: heading, lead, the close button, the comparison's body (which
// scrolls in a small window and can then be scrolled from the keyboard), the action row, and Escape, which
// closes the dialog unless a move is in flight.
import { useId, useRef, type ReactNode, type RefObject } from 'react';
import { Icon } from '../components/Icon';
import { useFocusAfterWork, useModalDialog } from '../components/modal';
import '../results/results.css';
import './similar.css';

export function PairDialog({
  title,
  lead,
  moving,
  refused,
  primary,
  fallback,
  close,
  className,
  actions,
  children,
}: {
  title: string;
  lead: string;
  moving: boolean;
  /** The move was refused: shown again, the dialog puts the focus on `primary`, the button that moves. */
  refused: boolean;
  primary: RefObject<HTMLButtonElement | null>;
  /** Where the focus goes when the pair's row has gone (the list is being read again). */
  fallback?: () => HTMLElement | null;
  close: () => void;
  className?: string;
  actions: ReactNode;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const close_ref = useRef<HTMLButtonElement>(null);
  const title_id = useId();

  // Closed by the browser while no move is under way, the comparison closes; during a move it stays.
  useModalDialog(ref, true, { first: refused ? primary : close_ref, fallback, busy: moving, onClosedByBrowser: close });
  // The move disables the buttons: the focus waits on the dialog, and a refusal brings it back to the button
  // that moves (Escape meanwhile reaches the dialog, which stays open while the move runs).
  useFocusAfterWork(ref, moving, primary);

  return (
    <dialog
      ref={ref}
      className={`dialog comparison-dialog two-previews pair-dialog${className ? ' ' + className : ''}`}
      aria-labelledby={title_id}
      onCancel={(event) => {
        event.preventDefault();
        if (!moving) close();
      }}
    >
      <div className="dialog-heading">
        <div>
          <h2 id={title_id}>{title}</h2>
          <p>{lead}</p>
        </div>
        <button
          ref={close_ref}
          type="button"
          className="icon-button"
          aria-label="Cerrar comparación"
          disabled={moving}
          onClick={close}
        >
          <Icon name="close" size={18} />
        </button>
      </div>
      <div className="comparison-body" role="region" aria-labelledby={title_id} tabIndex={0}>
        {children}
      </div>
      {actions}
    </dialog>
  );
}
