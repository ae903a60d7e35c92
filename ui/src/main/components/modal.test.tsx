import { act, useReducer, useRef, useState, type Dispatch } from 'react';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { view_per_test } from '../test_view';
import { landing_after, landing_target } from './landing';
import { DialogClosings, useFocusAfterWork, useModalDialog } from './modal';
import type { QuarantineItem } from '../quarantine/items';
import { RestoreDialog } from '../quarantine/RestoreDialog';
import { MoveDialog } from '../results/MoveDialog';
import { move_initial, move_reducer, type MoveAction } from '../results/results_model';

const view = view_per_test();

/** A dialog whose `close()` fires its `close` event later, as the browsers do: the events wait in `queued`
 *  until the test lets them arrive. */
function late_close_events(): HTMLDialogElement[] {
  const queued: HTMLDialogElement[] = [];
  const prototype = HTMLDialogElement.prototype;
  const own = { showModal: prototype.showModal, close: prototype.close };
  prototype.showModal = function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  prototype.close = function (this: HTMLDialogElement) {
    if (!this.hasAttribute('open')) return;
    this.removeAttribute('open');
    queued.push(this);
  };
  onTestFinished(() => {
    Object.assign(prototype, own);
  });
  return queued;
}

let set_open: (open: boolean) => void = () => undefined;
const closed_by_browser = vi.fn();

function Dialog() {
  const [open, change] = useState(false);
  set_open = change;
  const ref = useRef<HTMLDialogElement>(null);
  useModalDialog(ref, open, {
    onClosedByBrowser: () => {
      closed_by_browser();
      change(false);
    },
  });
  return <dialog ref={ref} />;
}

const item: QuarantineItem = { id: 'q1', original: '/datos/nota.txt', stored: '/datos/q1', moved: 0, size: 4, available: true };

/** The restore dialog of a page that opens it from a button and closes it when asked to. */
function Restore() {
  const [target, set_target] = useState<QuarantineItem | null>(null);
  set_open = (open) => set_target(open ? item : null);
  return (
    <RestoreDialog target={target} conflict="" restoring={false} error="" onCancel={() => set_target(null)} onConfirm={() => undefined} />
  );
}

describe('a modal dialog and its late close events', () => {
  it('a close event of an earlier closing leaves the dialog opened again at once open', () => {
    const queued = late_close_events();
    act(() => view.root.render(<Restore />));
    const dialog = view.element.querySelector('dialog')!;
    act(() => set_open(true));
    // Escape: the page closes it, and the browser's close event waits in its queue.
    act(() => dialog.dispatchEvent(new Event('cancel', { cancelable: true })));
    expect(dialog.open).toBe(false);
    // The key that opens it again is handled first.
    act(() => set_open(true));
    expect(dialog.open).toBe(true);
    for (const late of queued.splice(0)) act(() => late.dispatchEvent(new Event('close')));
    expect(dialog.open).toBe(true);
  });

  it('the browser closing the dialog by itself closes it in the page too', () => {
    late_close_events();
    closed_by_browser.mockClear();
    act(() => view.root.render(<Dialog />));
    const dialog = view.element.querySelector('dialog')!;
    act(() => set_open(true));
    dialog.removeAttribute('open');
    act(() => dialog.dispatchEvent(new Event('close')));
    expect(closed_by_browser).toHaveBeenCalledTimes(1);
    // Opened again, it stays open.
    act(() => set_open(true));
    expect(dialog.open).toBe(true);
  });

  it.each([
    // [the steps, then whether the dialog is open as the event arrives, whether the browser closed it]
    [['shown'], false, true],
    [['shown'], true, false],
    [['shown', 'closed'], false, false],
    [['shown', 'closed'], true, false],
    [['shown', 'closed', 'shown'], true, false],
    [['shown', 'closed', 'shown'], false, true],
    // A closing the page has followed already, on its attribute going: its late event is no other.
    [['shown', 'followed_browser'], false, false],
    [['shown', 'followed_browser', 'shown'], false, true],
  ] as const)('after %j, an event with the dialog open=%s was the browser\'s: %s', (steps, open_now, by_browser) => {
    const closings = new DialogClosings();
    for (const step of steps) closings[step]();
    expect(closings.by_browser(open_now)).toBe(by_browser);
  });
});

/** A dialog whose page holds it open while its work is under way, as the move and the restore do: a close
 *  asked for during the work is refused. `follows`: whether the page passes a way to follow the browser. */
let set_busy: (busy: boolean) => void = () => undefined;
function BusyDialog({ follows }: { follows: boolean }) {
  const [open, change] = useState(false);
  const [busy, change_busy] = useState(false);
  set_open = change;
  set_busy = change_busy;
  const ref = useRef<HTMLDialogElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  useModalDialog(ref, open, follows ? { onClosedByBrowser: () => (busy ? undefined : change(false)) } : {});
  useFocusAfterWork(ref, busy, confirm);
  return (
    <dialog ref={ref}>
      <button ref={confirm} type="button" disabled={busy}>
        Confirmar
      </button>
    </dialog>
  );
}

/** The browser closes the dialog by itself, as Chromium does on a second Escape or on `close()` from script. */
function closed_by_the_browser(dialog: HTMLDialogElement): void {
  dialog.removeAttribute('open');
  act(() => dialog.dispatchEvent(new Event('close')));
}

describe('a dialog that the browser closes while the page holds it open', () => {
  it.each([
    ['busy, with a way to follow the browser', true, true],
    ['busy, without one', false, true],
    ['idle, without a way to follow (a comparison)', false, false],
  ])('%s: shown again, closed by the page when done, and opened again by the next opener', (_, follows, busy) => {
    late_close_events();
    act(() => view.root.render(<BusyDialog follows={follows} />));
    const dialog = view.element.querySelector('dialog')!;
    act(() => set_open(true));
    act(() => set_busy(busy));
    closed_by_the_browser(dialog);
    expect(dialog.open).toBe(true);
    // The work ends and the page closes the dialog; the next opener opens it.
    act(() => set_busy(false));
    act(() => set_open(false));
    expect(dialog.open).toBe(false);
    act(() => set_open(true));
    expect(dialog.open).toBe(true);
  });

  it('busy, with the work ended before the close event arrives: shown again for what the work ended with', async () => {
    late_close_events();
    act(() => view.root.render(<BusyDialog follows />));
    const dialog = view.element.querySelector('dialog')!;
    act(() => set_open(true));
    act(() => set_busy(true));
    // The browser closes it; the reply that ends the work is handled before the closing's close event.
    await act(async () => {
      dialog.removeAttribute('open');
    });
    act(() => set_busy(false));
    act(() => dialog.dispatchEvent(new Event('close')));
    expect(dialog.open).toBe(true);
  });

  it('idle, with a way to follow: the page closes it, and the next opener opens it', () => {
    late_close_events();
    act(() => view.root.render(<BusyDialog follows />));
    const dialog = view.element.querySelector('dialog')!;
    act(() => set_open(true));
    closed_by_the_browser(dialog);
    expect(dialog.open).toBe(false);
    act(() => set_open(true));
    expect(dialog.open).toBe(true);
  });

  it('while the work is under way the focus is on the dialog, and then back on the control acted with', () => {
    late_close_events();
    // jsdom draws nothing: every element is taken as drawn.
    const drawn = vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
    onTestFinished(() => drawn.mockRestore());
    act(() => view.root.render(<BusyDialog follows />));
    const dialog = view.element.querySelector('dialog')!;
    const confirm = dialog.querySelector('button')!;
    act(() => set_open(true));
    confirm.focus();
    act(() => set_busy(true));
    expect(document.activeElement).toBe(dialog);
    act(() => set_busy(false));
    expect(document.activeElement).toBe(confirm);
  });
});

/** The move of a copy, as the results page holds it. */
let move: Dispatch<MoveAction> = () => undefined;
function Move() {
  const [state, dispatch] = useReducer(move_reducer, move_initial);
  move = dispatch;
  return <MoveDialog state={state} dispatch={dispatch} onConfirm={() => dispatch({ type: 'start' })} />;
}
const refusal = 'Las dos copias ya no son idénticas.';

describe('a move refused about when the browser closes its dialog', () => {
  it.each([
    // [the case, whether the refusal was drawn before the browser closed the dialog, whether it shows]
    ['handled but not yet drawn as the busy dialog closes: the dialog is shown again with it', false, true],
    ['drawn before the closing: the user closed the dialog that showed it', true, false],
  ])('%s', async (_, drawn_first, shown) => {
    late_close_events();
    const drawn = vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
    onTestFinished(() => drawn.mockRestore());
    act(() => view.root.render(<Move />));
    const dialog = view.element.querySelector('dialog')!;
    const file = { id: 1, path: '/datos/a/nota.txt', warning: null, eligible: true, modified: null, links: 1 };
    act(() => move({ type: 'open', target: { group: 0, file, kept: null }, destination: 'quarantine' }));
    act(() => move({ type: 'start' }));
    if (drawn_first) act(() => move({ type: 'failed', error: refusal }));
    await act(async () => {
      if (!drawn_first) move({ type: 'failed', error: refusal });
      // The browser closes the dialog: the page learns it as its attribute goes, before it draws again.
      dialog.removeAttribute('open');
      await Promise.resolve();
    });
    act(() => dialog.dispatchEvent(new Event('close')));
    expect(dialog.open).toBe(shown);
    if (!shown) return;
    expect(dialog.querySelector('[role="alert"]')?.textContent).toBe(refusal);
    // As after any refusal, the focus is on the button that moves it.
    expect(document.activeElement?.textContent).toBe('Mover a cuarentena');
  });
});

/** The restore dialog of the quarantine page, with the outcome of its restore handed in by the test. */
let restore_state: (state: { restoring: boolean; conflict: string; error: string }) => void = () => undefined;
function RestoreWork() {
  const [target, set_target] = useState<QuarantineItem | null>(item);
  const [state, change] = useState({ restoring: false, conflict: '', error: '' });
  restore_state = change;
  return (
    <RestoreDialog
      target={target}
      {...state}
      onCancel={() => set_target(null)}
      onConfirm={() => undefined}
    />
  );
}

describe('a restore that ends about when the browser closes its dialog', () => {
  it.each([
    // [the case, the outcome, whether it was drawn before the browser closed the dialog, whether it shows]
    ['a taken name handled but not yet drawn: the dialog is shown again with it', 'conflict', false, true],
    ['a refusal handled but not yet drawn: the dialog is shown again with it', 'error', false, true],
    ['a taken name drawn before the closing: the user closed the dialog that showed it', 'conflict', true, false],
  ])('%s', async (_, outcome, drawn_first, shown) => {
    late_close_events();
    const drawn = vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
    onTestFinished(() => drawn.mockRestore());
    act(() => view.root.render(<RestoreWork />));
    const dialog = view.element.querySelector('dialog')!;
    act(() => restore_state({ restoring: true, conflict: '', error: '' }));
    const ended =
      outcome === 'conflict'
        ? { restoring: false, conflict: '/datos/a/nota.txt', error: '' }
        : { restoring: false, conflict: '', error: 'No se pudo restaurar el archivo.' };
    if (drawn_first) act(() => restore_state(ended));
    await act(async () => {
      if (!drawn_first) restore_state(ended);
      // The browser closes the dialog: the page learns it as its attribute goes, before it draws again.
      dialog.removeAttribute('open');
      await Promise.resolve();
    });
    act(() => dialog.dispatchEvent(new Event('close')));
    expect(dialog.open).toBe(shown);
    if (!shown) return;
    const alert = dialog.querySelector('[role="alert"]')?.textContent ?? '';
    expect(alert).toContain(outcome === 'conflict' ? 'Ya existe un archivo con ese nombre.' : 'No se pudo restaurar el archivo.');
  });
});

describe('where the focus lands when a row goes away', () => {
  function list(rows: string[]): HTMLElement {
    const element = document.createElement('ul');
    element.tabIndex = -1;
    for (const row of rows) {
      const item = document.createElement('li');
      item.dataset.row = row;
      item.innerHTML = `<button>Ver ${row}</button><button data-action="move">Mover ${row}</button>`;
      element.append(item);
    }
    view.element.append(element);
    return element;
  }

  it.each([
    ['the same control of the next row', ['a', 'b', 'c'], 'b', ['a', 'c'], 'Mover c'],
    ['a later row when the next went too', ['a', 'b', 'c', 'd'], 'b', ['a', 'd'], 'Mover d'],
    ['the list when the row was the last', ['a', 'b'], 'b', ['a'], 'the list'],
    ['the list when it emptied', ['a'], 'a', [], 'the list'],
  ])('%s', (_, before, gone, after, expected) => {
    const landing = landing_after(list(before), gone, 'move');
    view.element.replaceChildren();
    const shown = list(after);
    const target = landing_target(shown, landing);
    expect(target === shown ? 'the list' : target.textContent).toBe(expected);
  });

  it('a row without the control gives its first one', () => {
    const landing = landing_after(list(['a', 'b']), 'a', 'restore');
    view.element.replaceChildren();
    expect(landing_target(list(['b']), landing).textContent).toBe('Ver b');
  });
});
