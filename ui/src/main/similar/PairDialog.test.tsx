// The focus of the pair comparison while its move runs: on the dialog while the buttons are disabled, on the
// dialog again when the browser closed it meanwhile and it is shown again, and on the button that moves
// once the move is refused.
import { act, useRef, useState } from 'react';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { view_per_test } from '../test_view';
import { PairDialog } from './PairDialog';

const view = view_per_test();

let set_state: (state: { moving: boolean; refused: boolean }) => void = () => undefined;
const closed = vi.fn();

function Pair() {
  const [state, change] = useState({ moving: false, refused: false });
  set_state = change;
  const primary = useRef<HTMLButtonElement>(null);
  return (
    <PairDialog
      title="Comparar fotos"
      lead="Elige cuál conservar."
      moving={state.moving}
      refused={state.refused}
      primary={primary}
      close={closed}
      actions={
        <button ref={primary} type="button" disabled={state.moving}>
          Mover a cuarentena
        </button>
      }
    >
      <p>Dos fotos</p>
    </PairDialog>
  );
}

/** jsdom has no modal dialogs, and draws nothing: the dialog's own methods set its attribute, a `close()`
 *  fires its event later as the browsers do, and every element is taken as drawn. */
function browser_like_dialogs(): void {
  const prototype = HTMLDialogElement.prototype;
  const own = { showModal: prototype.showModal, close: prototype.close };
  prototype.showModal = function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  prototype.close = function (this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
  const drawn = vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
  onTestFinished(() => {
    Object.assign(prototype, own);
    drawn.mockRestore();
  });
}

describe('PairDialog', () => {
  it.each([
    ['left open', false],
    ['closed by the browser (a second Escape) and shown again', true],
  ])('while its move runs the focus is on the dialog, %s; after a refusal on the button that moves', (_, closed_by_browser) => {
    browser_like_dialogs();
    act(() => view.root.render(<Pair />));
    const dialog = view.element.querySelector('dialog')!;
    const move = [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Mover a cuarentena')!;
    move.focus();
    act(() => set_state({ moving: true, refused: false }));
    expect(document.activeElement, 'while the move runs').toBe(dialog);
    if (closed_by_browser) {
      // The browser closes it and gives the focus back to the page, as Chromium does.
      dialog.removeAttribute('open');
      dialog.blur();
      act(() => dialog.dispatchEvent(new Event('close')));
      expect(dialog.open, 'shown again while the move runs').toBe(true);
      expect(closed).not.toHaveBeenCalled();
      expect(document.activeElement, 'shown again').toBe(dialog);
    }
    act(() => set_state({ moving: false, refused: true }));
    expect(dialog.open).toBe(true);
    expect(document.activeElement, 'after the refusal').toBe(move);
  });
});
