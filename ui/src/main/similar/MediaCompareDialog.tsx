// Two similar recordings side by side: the same 30-second stretch of each, played on demand, their
// details, the choice of the one to keep and the move of the other to the quarantine.
import { useId, useRef, useState } from 'react';
import { Icon } from '../components/Icon';
import { file_name_of } from '../components/folders';
import type { ResultFile, ResultGroup } from '../results/results_model';
import { clip_length, clip_steps, field_value, format_clip_time, jump_target, last_start, useClip } from './clip';
import { MediaSide } from './MediaSide';
import { PairDialog } from './PairDialog';
import { QuarantineReview, ReviewActions } from './QuarantineReview';
import { media_move_texts, useQuarantineMove } from './useQuarantineMove';
import './media.css';

export interface MediaCompareDialogProps {
  id: number;
  pair: ResultGroup;
  /** Closes the comparison, with the refusal of its move when it ended refused. */
  close: (refusal: string) => void;
  onMoved: (moved: ResultFile) => void;
  fallback?: () => HTMLElement | null;
}

export function MediaCompareDialog({ id, pair, close, onMoved, fallback }: MediaCompareDialogProps) {
  const players = useRef<(HTMLMediaElement | null)[]>([null, null]);
  const field_id = useId();
  const files = pair.files as [ResultFile, ResultFile];
  const kind = files[0].media?.kind ?? 'video';
  const last = last_start(files[0].media?.duration ?? 0, files[1].media?.duration ?? 0);

  const [start, set_start] = useState(0);
  const [field, set_field] = useState('0');
  const [loaded, set_loaded] = useState<number[]>([]);
  const clips = [useClip(id, pair.index, files[0], start), useClip(id, pair.index, files[1], start)];
  const both_loaded = files.every((file) => loaded.includes(file.id));
  const move = useQuarantineMove({
    id,
    pair,
    loaded: both_loaded,
    primaryNeedsLoaded: true,
    onReview: () => {
      for (const player of players.current) player?.pause();
    },
    onMoved,
  });

  const primary = useRef<HTMLButtonElement>(null);
  const close_now = (): void => close(move.refusal);
  const preparing = clips.some((clip) => clip.source === null && clip.error === '');
  const locked = move.reviewing || move.moving || preparing;
  const steps = clip_steps(start, last);

  const jump = (value: number): void => {
    const target = jump_target(value, last);
    if (target === null) return;
    set_field(String(target));
    if (target === start) return;
    set_loaded([]);
    move.set_error('');
    set_start(target);
  };

  return (
    <PairDialog
      title={kind === 'video' ? 'Comparar vídeos' : 'Comparar audios'}
      lead={`${pair.similarity ?? 0}% de similitud estimada. Escucha o mira ambos archivos antes de decidir.`}
      moving={move.moving}
      refused={move.refusal !== ''}
      primary={primary}
      fallback={fallback}
      close={close_now}
      className="media-compare"
      actions={<ReviewActions move={move} close={close_now} primary={primary} />}
    >
      <div className="clip-row">
        <p>
          <Icon name="clock" size={17} /> Tramo desde <strong>{format_clip_time(start)}</strong> · hasta{' '}
          {clip_length} s
        </p>
        <div className="clip-steps">
          <button
            type="button"
            className="button secondary"
            disabled={locked || !steps.previous}
            onClick={() => jump(start - clip_length)}
          >
            Anterior
          </button>
          <button
            type="button"
            className="button secondary"
            disabled={locked || !steps.next}
            onClick={() => jump(start + clip_length)}
          >
            Siguiente
          </button>
        </div>
        <form
          className="clip-jump"
          // Out-of-range values are clamped by the jump, not refused by the browser's form checks.
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            if (!locked) jump(field_value(field));
          }}
        >
          <label htmlFor={field_id}>Ir al segundo </label>
          <input
            id={field_id}
            type="number"
            min={0}
            max={last}
            step={1}
            value={field}
            disabled={locked}
            onChange={(event) => set_field(event.target.value)}
          />
          <button type="submit" className="button secondary" disabled={locked}>
            Ir
          </button>
        </form>
      </div>
      <div className="comparison-panes">
        {files.map((file, index) => (
          <MediaSide
            key={file.id}
            file={file}
            kind={kind}
            clip={clips[index]!}
            move={move}
            onLoaded={() => set_loaded((list) => (list.includes(file.id) ? list : [...list, file.id]))}
            onFailed={() => {
              set_loaded((list) => list.filter((entry) => entry !== file.id));
              move.set_error('No se pudo reproducir ' + file_name_of(file.path) + '.');
            }}
            onPlay={() => players.current[1 - index]?.pause()}
            player={(element) => {
              players.current[index] = element;
            }}
          />
        ))}
      </div>
      <QuarantineReview move={move} texts={media_move_texts} />
    </PairDialog>
  );
}
