// The life of a modal dialog: shown as modal while it is open, with the focus on its first control, and on
// closing (by any way, or by going away with the page) the focus goes back to the control that opened it,
// so that the keyboard goes on from where the user was and not from the top of the window.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { can_take_focus } from './landing';

export interface ModalFocus {
  /** The control focused when the dialog opens; by default the browser's own choice. */
  first?: RefObject<HTMLElement | null>;
  /** Where the focus goes when the control that opened the dialog is no longer there (or was none). */
  fallback?: () => HTMLElement | null | undefined;
  /** The browser closed the dialog by itself while the page still holds it open (Escape pressed again
   *  when the page kept it open, for one): the page's state follows. A page that keeps it open still (its
   *  work is under way), or that gives no way to follow, has it shown again. */
  onClosedByBrowser?: () => void;
  /** The dialog's work is under way. The browser's own closing is then not followed, and the dialog is shown
   *  again with what the work ends with: judged by the dialog as drawn, not by the state, since a reply
   *  handled but not yet drawn has already ended the work there, and following a closing of the busy dialog
   *  the user saw would take away what the work ended with. */
  busy?: boolean;
}

/**
 * Tells the closings of a dialog apart. `close()` fires its `close` event later, as a task of its own: by
 * then a key the user pressed at once may have opened the dialog again, and that late event must not close
 * it. A `close` event is the browser's own closing only when the dialog is closed as the event arrives and
 * the program has not closed it itself since it last showed it, and the page has not already followed that
 * closing.
 */
export class DialogClosings {
  /** Whether the dialog's closing since it was last shown is already told: the program's own, or the
   *  browser's that the page has followed. */
  private closing_told = false;

  /** The program shows the dialog. */
  shown(): void {
    this.closing_told = false;
  }

  /** The program closes the dialog. */
  closed(): void {
    this.closing_told = true;
  }

  /** The page has followed the browser's closing of the dialog: a later sign of that closing is not another. */
  followed_browser(): void {
    this.closing_told = true;
  }

  /** A sign of a closing (its `close` event, or its `open` attribute gone) while the dialog is `open_now`:
   *  whether the browser closed it by itself, in a closing the page has not yet followed. */
  by_browser(open_now: boolean): boolean {
    return !open_now && !this.closing_told;
  }
}

export function useModalDialog(ref: RefObject<HTMLDialogElement | null>, open: boolean, focus: ModalFocus = {}): void {
  const latest = useRef(focus);
  latest.current = focus;
  const open_ref = useRef(open);
  open_ref.current = open;
  const closings = useRef(new DialogClosings());
  // Counts the browser's own closings: each one is looked at again once the page has drawn what it made of it.
  const [browser_closings, set_browser_closings] = useState(0);
  const busy = focus.busy ?? false;
  const drawn_busy = useRef(busy);
  useLayoutEffect(() => {
    drawn_busy.current = busy;
  }, [busy]);

  // The browser's own closing is followed as soon as its `open` attribute goes, in the closing's own task:
  // its `close` event comes later, as a task of its own, and by then a reply may have ended the dialog's
  // work, so that the page would follow the closing as if the user had closed it after the work and lose
  // what the work ended with. The event stays a sign of its own, for an engine that does not show the
  // attribute going.
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const on_close = (): void => {
      if (!closings.current.by_browser(dialog.open) || !open_ref.current) return;
      closings.current.followed_browser();
      if (!drawn_busy.current) latest.current.onClosedByBrowser?.();
      set_browser_closings((count) => count + 1);
    };
    const attribute = new MutationObserver(on_close);
    attribute.observe(dialog, { attributes: true, attributeFilter: ['open'] });
    dialog.addEventListener('close', on_close);
    return () => {
      attribute.disconnect();
      dialog.removeEventListener('close', on_close);
    };
  }, [ref]);

  // A dialog that the page still holds open after the browser closed it (its work is under way, or the page
  // does not follow such a closing) is shown again: what the work ends with is shown in it, and the page,
  // which closes it when it is done, opens it again for the next opener. Otherwise the dialog would stay
  // closed in the browser and open in the page, where no opener could show it any more.
  useEffect(() => {
    const dialog = ref.current;
    if (browser_closings === 0 || !dialog || !open_ref.current || dialog.open || !dialog.isConnected) return;
    dialog.showModal();
    closings.current.shown();
    const first = latest.current.first?.current;
    if (can_take_focus(first)) first.focus();
    else if (!dialog.contains(document.activeElement)) focus_dialog(dialog);
  }, [ref, browser_closings]);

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
      const target = can_take_focus(opener) ? opener : latest.current.fallback?.();
      if (can_take_focus(target) && !target.contains(document.activeElement)) target.focus();
    };
  }, [ref, open]);
}

/** Puts the focus on the dialog itself, a place in it that no work disables. */
function focus_dialog(dialog: HTMLDialogElement): void {
  if (!dialog.hasAttribute('tabindex')) dialog.tabIndex = -1;
  dialog.focus();
}

/** Whether the focus has no control of `dialog` to be on: outside it, on the dialog itself, or on a control
 *  of it that can no longer take it (disabled while the dialog works). */
function no_control_focused(dialog: HTMLDialogElement): boolean {
  const active = document.activeElement;
  return !(active instanceof HTMLElement) || active === dialog || !dialog.contains(active) || !can_take_focus(active);
}

/**
 * A control of an open dialog that is disabled while the dialog works loses the focus, which the engines
 * then leave on the body. While the work is under way the focus stays in the dialog, on the dialog itself;
 * once it has ended with the dialog still open, the focus goes back to `target` (the control the user acted
 * with, enabled again), unless the user has put it on another control of the dialog meanwhile.
 */
export function useFocusAfterWork(
  ref: RefObject<HTMLDialogElement | null>,
  busy: boolean,
  target: RefObject<HTMLElement | null>,
): void {
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog?.open || !no_control_focused(dialog)) return;
    if (busy) {
      focus_dialog(dialog);
      return;
    }
    const element = target.current;
    if (can_take_focus(element)) element.focus();
  }, [ref, busy, target]);
}
