// Unit tests of components: a fresh container and React root for every test, unmounted after it.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

export interface TestView {
  root: Root;
  element: HTMLElement;
}

/** Registers the set-up and tear-down of the current test file; the returned view is renewed per test. */
export function view_per_test(): TestView {
  const view = {} as TestView;
  beforeEach(() => {
    globalThis.IS_REACT_ACT_ENVIRONMENT = true;
    view.element = document.createElement('div');
    document.body.append(view.element);
    view.root = createRoot(view.element);
  });
  afterEach(() => {
    act(() => view.root.unmount());
    view.element.remove();
  });
  return view;
}

/** Lets pending replies and renders run a few rounds. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await act(async () => new Promise((done) => setTimeout(done, 0)));
}
