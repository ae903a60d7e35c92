// A pager: the button back, the range shown and the button forward.
import type { Pager } from './results_model';

export function PagerButtons({
  pager,
  labels,
  onMove,
}: {
  pager: Pager;
  labels: [string, string];
  onMove: (forward: boolean) => void;
}) {
  return (
    <>
      <button type="button" className="button secondary" disabled={!pager.previous} onClick={() => onMove(false)}>
        {labels[0]}
      </button>
      <span className="muted">{pager.range}</span>
      <button type="button" className="button secondary" disabled={!pager.next} onClick={() => onMove(true)}>
        {labels[1]}
      </button>
    </>
  );
}
