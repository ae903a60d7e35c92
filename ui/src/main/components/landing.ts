// Where the focus lands when an action takes away the row that held the control the user acted from: on
// the same control of the row that now stands in its place (the next one), on the list itself when the row
// was the last, and on a place the page names when the list has gone with it. Without it the focus falls
// to the body, and the next Tab starts again at the top of the window.
import { useEffect, useRef, type RefObject } from 'react';

/** The rows of a list are marked `data-row` (a key that outlives a reload of the list), and the controls
 *  of a row that may take the focus `data-action`. */
export interface Landing {
  /** The row that goes away. */
  row: string;
  /** The rows after it, in the order the list showed them. */
  after: string[];
  /** The control of a row to focus, by its `data-action`; the row's first control when it has none. */
  action: string;
}

const focusable = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex="0"]';

/** Whether the focus has nowhere to be: on the body, or on an element that has gone or is no longer drawn (a
 *  control of a dialog just closed, which some engines leave focused for a while). */
export function focus_lost(): boolean {
  const active = document.activeElement;
  if (!active || active === document.body || !active.isConnected) return true;
  return !!active.closest('dialog:not([open])') || active.getClientRects().length === 0;
}

function rows_of(list: Element): HTMLElement[] {
  return [...list.querySelectorAll<HTMLElement>('[data-row]')];
}

/** Notes the rows after the row `row` of `list`, before the action takes it away. */
export function landing_after(list: Element, row: string, action: string): Landing {
  const keys = rows_of(list).map((element) => element.dataset.row ?? '');
  const at = keys.indexOf(row);
  return { row, after: at < 0 ? [] : keys.slice(at + 1).filter((key) => key !== row), action };
}

/** The control that takes the focus once the list shows what is left: in the first row after the one that
 *  went that is still there; the list itself when none is. */
export function landing_target(list: HTMLElement, landing: Landing): HTMLElement {
  const shown = new Map(rows_of(list).map((element) => [element.dataset.row ?? '', element]));
  for (const key of landing.after) {
    const row = shown.get(key);
    if (!row) continue;
    const controls = [...row.querySelectorAll<HTMLElement>(focusable)];
    const control = controls.find((element) => element.dataset.action === landing.action) ?? controls[0];
    if (control) return control;
  }
  return list;
}

/**
 * Keeps the focus of a list whose rows an action takes away. `remember` is called when the action has
 * succeeded, while its row is still shown; once the list is `ready` again without that row, the focus lands,
 * unless the user has already put it somewhere else. `elsewhere` is where it goes when the list itself has
 * gone (an emptied list that the page no longer shows).
 */
export function useRowLanding(
  list: RefObject<HTMLElement | null>,
  ready: boolean,
  elsewhere?: () => HTMLElement | null,
): { remember: (row: string, action: string) => void } {
  const pending = useRef<Landing | null>(null);

  useEffect(() => {
    const landing = pending.current;
    if (!landing || !ready) return;
    const element = list.current;
    if (element && rows_of(element).some((row) => row.dataset.row === landing.row)) return;
    pending.current = null;
    if (!focus_lost() && document.activeElement !== element) return;
    const target = element?.isConnected ? landing_target(element, landing) : elsewhere?.();
    target?.focus();
  });

  return {
    remember: (row, action) => {
      pending.current = list.current ? landing_after(list.current, row, action) : { row, after: [], action };
    },
  };
}
