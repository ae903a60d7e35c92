// Where the focus lands when an action takes away the row that held the control the user acted from: on
// the same control of the row that now stands in its place (the next one), on the list itself when the row
// was the last, and on a place the page names when the list has gone with it. Without it the focus falls
// to the body, and the next Tab starts again at the top of the window.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';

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

/** Whether `element` is still in the page and can take the focus: drawn, not disabled, not inert. */
export function can_take_focus(element: Element | null | undefined): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected || element.closest('[inert]')) return false;
  if ((element as HTMLButtonElement).disabled) return false;
  return element.getClientRects().length > 0;
}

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

/**
 * Keeps the focus of a list paged from a control of it ("Ver los N archivos", "Más archivos", "Más grupos"):
 * `expect` is called as the control asks for the new rows, and the control keeps the focus while they are
 * read (it waits with aria-disabled). Once `shown` (the rows as the list holds them) has changed, the focus
 * goes to the first control of the first row (`rows`, a selector within `area`), unless the user has put it
 * elsewhere meanwhile. Without it the focus falls to the body when the pager replaces the control, and the
 * next Tab skips the new rows.
 */
export function useNewRowsLanding(
  area: RefObject<HTMLElement | null>,
  rows: string,
  shown: unknown,
): { expect: () => void } {
  // The control that asked for the rows, while they are awaited.
  const asked = useRef<Element | null>(null);

  // Before the page is drawn: the control that the pager replaces is never seen without the focus in place.
  useLayoutEffect(() => {
    const from = asked.current;
    const element = area.current;
    if (!from || !element) return;
    asked.current = null;
    if (document.activeElement !== from && !focus_lost()) return;
    const row = element.querySelector(rows);
    const control = row ? [...row.querySelectorAll<HTMLElement>(focusable)].find(can_take_focus) : undefined;
    control?.focus();
  }, [area, rows, shown]);

  return {
    expect: () => {
      asked.current = document.activeElement;
    },
  };
}

/**
 * Keeps the focus in `area` when the work that a control of it started disables that control or takes it
 * away (a pause, a cancel): the focus lands on `area` itself (which takes it with `tabIndex` -1), and goes
 * back to the control when it can take it again in its place (the same button, enabled once the work is
 * done), unless the user has moved it meanwhile. Without it the focus falls to the body.
 */
export function useFocusKept(area: RefObject<HTMLElement | null>): void {
  // The control of the area that last had the focus, and whether the focus was put on the area in its place.
  const control = useRef<HTMLElement | null>(null);
  const stands_in = useRef(false);

  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const on_focus_in = (event: FocusEvent): void => {
      if (event.target === element) return;
      control.current = event.target instanceof HTMLElement ? event.target : null;
      stands_in.current = false;
    };
    // The user takes the focus away from a control that could keep it: nothing to keep. A control that is
    // being taken out of the page loses the focus too (some engines say so while it is still drawn): it is
    // judged once the page has changed, when a control gone or disabled is one to stand in for.
    const on_focus_out = (event: FocusEvent): void => {
      const to = event.relatedTarget;
      if (to instanceof Node && element.contains(to)) return;
      const from = event.target;
      queueMicrotask(() => {
        if (from === control.current && can_take_focus(control.current) && document.activeElement !== from) control.current = null;
      });
    };
    element.addEventListener('focusin', on_focus_in);
    element.addEventListener('focusout', on_focus_out);
    return () => {
      element.removeEventListener('focusin', on_focus_in);
      element.removeEventListener('focusout', on_focus_out);
    };
  }, [area]);

  useEffect(() => {
    const element = area.current;
    const last = control.current;
    if (!element || !last) return;
    const active = document.activeElement;
    if (stands_in.current) {
      if (active !== element) stands_in.current = false;
      else if (can_take_focus(last)) {
        stands_in.current = false;
        last.focus();
      }
      return;
    }
    // The control still has the focus and can keep it, or the user put the focus elsewhere.
    if (can_take_focus(last) || (active !== last && !focus_lost())) return;
    stands_in.current = true;
    element.focus();
  });
}
