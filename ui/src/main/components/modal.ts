// The life of a modal dialog: shown as modal while it is open, with the focus on its first control, and on
// closing (by any way, or by going away with the page) the focus goes back to the control that opened it,
// so that the keyboard goes on from where the user was and not from the top of the window.
import { useEffect, useRef, type RefObject } from 'react';

export interface ModalFocus {
  /** The control focused when the dialog opens; by default the browser's own choice. */
  first?: RefObject<HTMLElement | null>;
  /** Where the focus goes when the control that opened the dialog is no longer there (or was none). */
  fallback?: () => HTMLElement | null | undefined;
}

/** Whether `element` is still in the page and can take the focus. */
function can_focus(element: HTMLElement | null | undefined): element is HTMLElement {
  if (!element || !element.isConnected || element.closest('[inert]')) return false;
  if ((element as HTMLButtonElement).disabled) return false;
  return element.getClientRects().length > 0;
}

export function useModalDialog(ref: RefObject<HTMLDialogElement | null>, open: boolean, focus: ModalFocus = {}): void {
  const latest = useRef(focus);
  latest.current = focus;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog || !open) return;
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body && !dialog.contains(active) ? active : null;
    if (!dialog.open) dialog.showModal();
    latest.current.first?.current?.focus();
    return () => {
      if (dialog.open) dialog.close();
      // The browser gives the focus back by itself only to a dialog closed in place, and not in every
      // engine: a dialog removed with its page leaves it on the body.
      const target = can_focus(opener) ? opener : latest.current.fallback?.();
      if (can_focus(target) && !target.contains(document.activeElement)) target.focus();
    };
  }, [ref, open]);
}
