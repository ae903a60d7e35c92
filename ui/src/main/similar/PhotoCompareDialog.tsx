// Two similar photos side by side: zoom, scrolling that keeps both frames on the same spot, the details of
// each file, the choice of the photo to keep and the move of the other one to the quarantine.
import { useRef, useState } from 'react';
import { format_bytes } from '../../shared/brand';
import { file_name_of } from '../components/folders';
import { parent_of } from '../components/paths';
import { useLoadPreview } from '../components/preview';
import { format_date_time } from '../format';
import type { ResultFile, ResultGroup } from '../results/results_model';
import { PairDialog } from './PairDialog';
import { PairSide, QuarantineReview, ReviewActions } from './QuarantineReview';
import { higher_resolution, photo_size_text, synced_scroll } from './similar_model';
import { photo_move_texts, useQuarantineMove, type QuarantineMove } from './useQuarantineMove';

export const zoom_steps = { min: 100, max: 300, step: 25 } as const;

/** The line under a photo: size, format, bytes and date. */
export function photo_meta_line(file: ResultFile): string {
  const format = file.photo?.format ?? '—';
  const date = file.modified === null ? 'Fecha desconocida' : format_date_time(file.modified);
  return `${photo_size_text(file)} px · ${format} · ${format_bytes(file.photo?.size ?? 0)} · ${date}`;
}

export function PhotoCompareDialog({
  id,
  pair,
  close,
  onMoved,
  fallback,
}: {
  id: number;
  pair: ResultGroup;
  /** Closes the comparison, with the refusal of its move when it ended refused. */
  close: (refusal: string) => void;
  onMoved: (moved: ResultFile) => void;
  fallback?: () => HTMLElement | null;
}) {
  const [first, second] = pair.files as [ResultFile, ResultFile];
  const [zoom, set_zoom] = useState<number>(zoom_steps.min);
  const [synced, set_synced] = useState(true);
  const [loaded, set_loaded] = useState<number[]>([]);
  const frames = useRef<(HTMLDivElement | null)[]>([null, null]);
  const previews = [useLoadPreview(id, pair.index, first.id, 0), useLoadPreview(id, pair.index, second.id, 0)];
  const both_loaded = loaded.includes(first.id) && loaded.includes(second.id);
  const move = useQuarantineMove({ id, pair, loaded: both_loaded, onMoved });
  const higher = higher_resolution(pair.files);
  const primary = useRef<HTMLButtonElement>(null);
  const close_now = (): void => close(move.refusal);

  const follow = (from: number): void => {
    if (!synced) return;
    const source = frames.current[from];
    const target = frames.current[1 - from];
    if (!source || !target) return;
    const to = synced_scroll(source, target);
    if (to) target.scrollTo(to.left, to.top);
  };

  return (
    <PairDialog
      title="Comparar fotos"
      lead={`${pair.similarity ?? 0}% de similitud visual estimada. Revisa ambas antes de decidir.`}
      moving={move.moving}
      refused={move.refusal !== ''}
      primary={primary}
      fallback={fallback}
      close={close_now}
      className="photo-dialog"
      actions={<ReviewActions move={move} close={close_now} primary={primary} />}
    >
      <div className="photo-tools">
        <label className="photo-zoom">
          Zoom{' '}
          <input
            type="range"
            min={zoom_steps.min}
            max={zoom_steps.max}
            step={zoom_steps.step}
            value={zoom}
            onChange={(event) => set_zoom(Number(event.target.value))}
          />
          <span className="zoom-value">{zoom}%</span>
        </label>
        <label className="checkbox">
          <input type="checkbox" checked={synced} onChange={(event) => set_synced(event.target.checked)} />
          Desplazamiento sincronizado
        </label>
      </div>
      <div className="comparison-panes">
        {[first, second].map((file, side) => (
          <PhotoSide
            key={file.id}
            file={file}
            preview={previews[side]!}
            zoom={zoom}
            higher={higher?.id === file.id}
            move={move}
            frame={(element) => {
              frames.current[side] = element;
            }}
            onScroll={() => follow(side)}
            onLoaded={() => set_loaded((ids) => (ids.includes(file.id) ? ids : [...ids, file.id]))}
          />
        ))}
      </div>
      <QuarantineReview move={move} texts={photo_move_texts} />
    </PairDialog>
  );
}

function PhotoSide({
  file,
  preview,
  zoom,
  higher,
  move,
  frame,
  onScroll,
  onLoaded,
}: {
  file: ResultFile;
  preview: ReturnType<typeof useLoadPreview>;
  zoom: number;
  higher: boolean;
  move: QuarantineMove;
  frame: (element: HTMLDivElement | null) => void;
  onScroll: () => void;
  onLoaded: () => void;
}) {
  const [failed, set_failed] = useState('');
  const name = file_name_of(file.path);
  const url = preview.data?.url;
  const photo = file.photo;

  let content;
  if (preview.error !== '') {
    content = (
      <p className="alert" role="alert">
        {preview.error}
      </p>
    );
  } else if (url && failed === url) {
    content = (
      <p className="alert" role="alert">
        El visor del sistema no puede mostrar esta foto.
      </p>
    );
  } else if (url && photo) {
    // As wide as the frame allows without cutting the photo at 100 %, then scaled by the zoom.
    const ratio = photo.height > 0 ? photo.width / photo.height : 1;
    content = (
      <img
        src={url}
        alt={name}
        style={{ width: `calc(min(100cqw, ${(ratio * 100).toFixed(4)}cqh) * ${zoom / 100})` }}
        onLoad={onLoaded}
        onError={() => set_failed(url)}
      />
    );
  } else {
    content = <p className="muted">Cargando foto…</p>;
  }

  return (
    <PairSide file={file} move={move} texts={photo_move_texts} tag={higher && <span className="tag">Mayor resolución</span>}>
      <div
        ref={frame}
        className="photo-frame"
        tabIndex={0}
        role="region"
        // Copies often share their name: the folder tells the two frames apart.
        aria-label={`Vista de ${name}, ${parent_of(file.path)}`}
        onScroll={onScroll}
      >
        {content}
      </div>
      <p className="meta-line">{photo_meta_line(file)}</p>
    </PairSide>
  );
}
