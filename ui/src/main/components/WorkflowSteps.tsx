// The three steps of a search, with the current one marked, and the step where a search stopped.
import { Icon } from './Icon';

const steps = ['Elige carpetas', 'Busca las copias', 'Revisa los resultados'];

/** The step shown for an analysis page: the search while it runs, the choice while the setup is shown,
 *  else the review; a search that was cancelled or failed stays on its own step, marked as stopped, unless
 *  it left results to review. */
export function workflow_step(
  running: boolean,
  setup_visible: boolean,
  ended: { stage: string; groups: number } | null,
): { step: 1 | 2 | 3; stopped: boolean } {
  if (running) return { step: 2, stopped: false };
  if (setup_visible) return { step: 1, stopped: false };
  const stopped = ended !== null && (ended.stage === 'cancelled' || ended.stage === 'failed');
  return { step: ended !== null && stopped && ended.groups === 0 ? 2 : 3, stopped };
}

export function WorkflowSteps({ step, stopped = false }: { step: 1 | 2 | 3; stopped?: boolean }) {
  return (
    <ol className="workflow" aria-label="Pasos de la búsqueda">
      {steps.map((text, index) => {
        const number = index + 1;
        // The search step of a search that did not finish: neither ticked nor running.
        const halted = stopped && number === 2;
        return (
          <li
            key={text}
            aria-current={number === step ? 'step' : undefined}
            data-stopped={halted ? '' : undefined}
          >
            <span className="workflow-badge">
              {halted ? <Icon name="stop" size={14} /> : number < step ? <Icon name="check" size={14} /> : number}
            </span>
            {text}
            {halted && <span className="visually-hidden"> (detenida)</span>}
          </li>
        );
      })}
    </ol>
  );
}
