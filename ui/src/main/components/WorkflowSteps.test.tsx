// The step indicator of the analysis pages: which step is current, which are ticked, and where a search
// that did not finish stopped.
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { view_per_test } from '../test_view';
import { workflow_step, WorkflowSteps } from './WorkflowSteps';

const view = view_per_test();

describe('workflow_step', () => {
  it.each<[string, boolean, boolean, { stage: string; groups: number } | null, { step: number; stopped: boolean }]>([
    ['the setup', false, true, null, { step: 1, stopped: false }],
    ['a running search', true, false, { stage: 'hashing', groups: 0 }, { step: 2, stopped: false }],
    ['a completed search', false, false, { stage: 'completed', groups: 0 }, { step: 3, stopped: false }],
    ['a cancelled search without groups', false, false, { stage: 'cancelled', groups: 0 }, { step: 2, stopped: true }],
    ['a failed search without groups', false, false, { stage: 'failed', groups: 0 }, { step: 2, stopped: true }],
    ['a cancelled search with partial results', false, false, { stage: 'cancelled', groups: 3 }, { step: 3, stopped: true }],
    ['the setup opened again after a cancelled search', false, true, { stage: 'cancelled', groups: 0 },
      { step: 1, stopped: false }],
  ])('%s', (_, running, setup, ended, expected) => {
    expect(workflow_step(running, setup, ended)).toEqual(expected);
  });
});

describe('WorkflowSteps', () => {
  /** Each step as its badge (a tick, a stop mark or the number), its text, and whether it is current. */
  function steps(step: 1 | 2 | 3, stopped = false) {
    act(() => view.root.render(<WorkflowSteps step={step} stopped={stopped} />));
    return [...view.element.querySelectorAll('li')].map((li) => {
      const badge = li.querySelector('.workflow-badge')!;
      const mark = badge.querySelector('svg') ? (li.hasAttribute('data-stopped') ? 'stop' : 'tick') : badge.textContent;
      return `${mark} ${li.textContent!.replace(badge.textContent!, '')}${li.getAttribute('aria-current') ? ' <' : ''}`;
    });
  }

  it.each<[string, 1 | 2 | 3, boolean, string[]]>([
    ['finished', 3, false, ['tick Elige carpetas', 'tick Busca las copias', '3 Revisa los resultados <']],
    ['stopped while searching', 2, true, ['tick Elige carpetas', 'stop Busca las copias (detenida) <', '3 Revisa los resultados']],
    ['stopped with partial results', 3, true, ['tick Elige carpetas', 'stop Busca las copias (detenida)', '3 Revisa los resultados <']],
  ])('%s', (_, step, stopped, expected) => {
    expect(steps(step, stopped)).toEqual(expected);
  });
});
