// The three steps of a search, with the current one marked.
import { Icon } from './Icon';

const steps = ['Elige carpetas', 'Busca las copias', 'Revisa los resultados'];

export function WorkflowSteps({ step }: { step: 1 | 2 | 3 }) {
  return (
    <ol className="workflow" aria-label="Pasos de la búsqueda">
      {steps.map((text, index) => {
        const number = index + 1;
        return (
          <li key={text} aria-current={number === step ? 'step' : undefined}>
            <span className="workflow-badge">{number < step ? <Icon name="check" size={14} /> : number}</span>
            {text}
          </li>
        );
      })}
    </ol>
  );
}
