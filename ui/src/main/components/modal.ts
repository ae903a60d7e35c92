// The life of a modal dialog: shown as modal while it is open, with the focus on its first control, and on
// closing (by any way, or by going away with the page) the focus goes back to the control that opened it,
// so that the keyboard goes on from where the user was and not from the top of the window.
import { useEffect, useRef, type RefObject } from 'react';

export interface ModalFocus {
  /** The control focused when the dialog opens; by default the browser's own choice. */
  first?: RefObject<HTMLElement | null>;
  /** Where the focus goes when the control that opened the dialog is no longer there (or was none). */
  fallback?: () => HTMLElement | null | undefined;
  /** The browser closed the dialog by itself while the page still holds it open (Escape pressed again
   *  when the page kept it open, for one): the page's state follows. */
  onClosedByBrowser?: () => void;
}

/** Whether `element` is still in the page and can take the focus. */
function can_focus(element: HTMLElement | null | undefined): element is HTMLElement {
  if (!element || !element.isConnected || element.closest('[inert]')) return false;
  if ((element as HTMLButtonElement).disabled) return false;
  return element.getClientRects().length > 0;
}

/**
 * Tells the closings of a dialog apart. `close()` fires its `close` event later, as a task of its own: by
 * then a key the user pressed at once may have opened the dialog again, and that late event must not close
 * it. A `close` event is the browser's own closing only when the dialog is closed as the event arrives and
 * the program has not closed it itself since it last showed it.
 */
export class DialogClosings {
  private closed_by_program = false;

  /** The program shows the dialog. */
  shown(): void {
    this.closed_by_program = false;
  }

  /** The program closes the dialog. */
  closed(): void {
    this.closed_by_program = true;
  }

  /** A `close` event arrives while the dialog is `open_now`: whether the browser closed it by itself. */
  by_browser(open_now: boolean): boolean {
    return !open_now && !this.closed_by_program;
  }
}

export function useModalDialog(ref: RefObject<HTMLDialogElement | null>, open: boolean, focus: ModalFocus = {}): void {
  const latest = useRef(focus);
  latest.current = focus;
  const open_ref = useRef(open);
  open_ref.current = open;
  const closings = useRef(new DialogClosings());

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const on_close = (): void => {
      if (closings.current.by_browser(dialog.open) && open_ref.current) latest.current.onClosedByBrowser?.();
    };
    dialog.addEventListener('close', on_close);
    return () => dialog.removeEventListener('close', on_close);
  }, [ref]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog || !open) return;
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body && !dialog.contains(active) ? active : null;
    if (!dialog.open) {
      dialog.showModal();
      closings.current.shown();
    }
    latest.current.first?.current?.focus();
    return () => {
      if (dialog.open) {
        closings.current.closed();
        dialog.close();
      }
      // The browser gives the focus back by itself only to a dialog closed in place, and not in every
      // engine: a dialog removed with its page leaves it on the body.
      const target = can_focus(opener) ? opener : latest.current.fallback?.();
      if (can_focus(target) && !target.contains(document.activeElement)) target.focus();
    };
  }, [ref, open]);
}

/**
 * A control of an open dialog that is disabled while the dialog works loses the focus, which some engines
 * then leave on the body: once the work has ended with the dialog still open, the focus goes back into it,
 * on `target` (the control the user acted with, enabled again), unless it is already inside.
 */
export function useFocusAfterWork(
  ref: RefObject<HTMLDialogElement | null>,
  busy: boolean,
  target: RefObject<HTMLElement | null>,
): void {
  useEffect(() => {
    const dialog = ref.current;
    if (busy || !dialog?.open || dialog.contains(document.activeElement)) return;
    const element = target.current;
    if (can_focus(element)) element.focus();
  }, [ref, busy, target]);
}
