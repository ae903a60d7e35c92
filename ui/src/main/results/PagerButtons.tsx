// A pager: the button back, the range shown and the button forward. While the page asked for is read, its
// buttons wait with aria-disabled rather than disabled: the one pressed keeps the focus (a disabled button
// drops it to the body), and a press meanwhile does nothing.
import { groups_per_page, type Pager } from './results_model';

export function PagerButtons({
  pager,
  labels,
  waiting = false,
  onMove,
}: {
  pager: Pager;
  labels: [string, string];
  waiting?: boolean;
  onMove: (forward: boolean) => void;
}) {
  const move = (forward: boolean): void => {
    if (!waiting) onMove(forward);
  };
  return (
    <>
      <button
        type="button"
        className="button secondary"
        disabled={!pager.previous}
        aria-disabled={waiting || undefined}
        onClick={() => move(false)}
      >
        {labels[0]}
      </button>
      <span className="muted">{pager.range}</span>
      <button
        type="button"
        className="button secondary"
        disabled={!pager.next}
        aria-disabled={waiting || undefined}
        onClick={() => move(true)}
      >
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
  waiting = false,
  onOffset,
}: {
  pager: Pager;
  labels: [string, string];
  offset: number;
  waiting?: boolean;
  onOffset: (offset: number) => void;
}) {
  return (
    <div className="pagination">
      <PagerButtons
        pager={pager}
        labels={labels}
        waiting={waiting}
        onMove={(forward) => onOffset(offset + (forward ? groups_per_page : -groups_per_page))}
      />
    </div>
  );
}
