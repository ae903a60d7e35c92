// A pager: the button back, the range shown and the button forward.
import { groups_per_page, type Pager } from './results_model';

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

/** The pager of a list shown 20 entries a request, in a row of its own; it hands over the new offset. */
export function ListPager({
  pager,
  labels,
  offset,
  onOffset,
}: {
  pager: Pager;
  labels: [string, string];
  offset: number;
  onOffset: (offset: number) => void;
}) {
  return (
    <div className="pagination">
      <PagerButtons
        pager={pager}
        labels={labels}
        onMove={(forward) => onOffset(offset + (forward ? groups_per_page : -groups_per_page))}
      />
    </div>
  );
}
