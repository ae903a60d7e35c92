// Two similar recordings side by side: the same 30-second stretch of each, played on demand, their
// details, the choice of the one to keep and the move of the other to the quarantine.
import { useEffect, useId, useRef, useState } from 'react';
import { invoke } from '../../shared/brand';
import { Icon } from '../components/Icon';
import { file_name_of } from '../components/folders';
import { error_message } from '../errors';
import type { ResultFile, ResultGroup } from '../results/results_model';
import { clip_length, clip_steps, field_value, format_clip_time, jump_target, last_start, useClip } from './clip';
import { MediaSide } from './MediaSide';
import './media.css';

export interface MediaCompareDialogProps {
  id: number;
  pair: ResultGroup;
  close: () => void;
  onMoved: (moved: ResultFile) => void;
}

export function MediaCompareDialog({ id, pair, close, onMoved }: MediaCompareDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const close_ref = useRef<HTMLButtonElement>(null);
  const players = useRef<(HTMLMediaElement | null)[]>([null, null]);
  const title_id = useId();
  const field_id = useId();
  const files = pair.files as [ResultFile, ResultFile];
  const kind = files[0].media?.kind ?? 'video';
  const last = last_start(files[0].media?.duration ?? 0, files[1].media?.duration ?? 0);

  const [start, set_start] = useState(0);
  const [field, set_field] = useState('0');
  const [kept_id, set_kept_id] = useState<number | null>(null);
  const [loaded, set_loaded] = useState<number[]>([]);
  const [error, set_error] = useState('');
  const [reviewing, set_reviewing] = useState(false);
  const [acknowledged, set_acknowledged] = useState(false);
  const [moving, set_moving] = useState(false);
  const clips = [useClip(id, pair.index, files[0], start), useClip(id, pair.index, files[1], start)];

  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) dialog.showModal();
    close_ref.current?.focus();
    return () => dialog?.close();
  }, []);

  const kept = files.find((file) => file.id === kept_id) ?? null;
  const other = kept ? (kept === files[0] ? files[1] : files[0]) : null;
  const both_loaded = files.every((file) => loaded.includes(file.id));
  const preparing = clips.some((clip) => clip.source === null && clip.error === '');
  const locked = reviewing || moving || preparing;
  const steps = clip_steps(start, last);
  const needs_acknowledgement = other?.warning != null && other.warning !== '';
  const primary_enabled =
    !moving &&
    other !== null &&
    other.eligible &&
    both_loaded &&
    !(reviewing && needs_acknowledgement && !acknowledged);

  const jump = (value: number): void => {
    const target = jump_target(value, last);
    if (target === null) return;
    set_field(String(target));
    if (target === start) return;
    set_loaded([]);
    set_error('');
    set_start(target);
  };

  const pause_all = (): void => {
    for (const player of players.current) player?.pause();
  };

  const move = async (): Promise<void> => {
    if (!kept || !other) return;
    set_moving(true);
    set_error('');
    try {
      await invoke('quarantine_file', { id, group: pair.index, file: other.id, acknowledge: acknowledged, keep: kept.id });
      onMoved(other);
    } catch (failure) {
      set_error(error_message(failure));
    } finally {
      set_moving(false);
    }
  };

  const noun = kind === 'video' ? 'vídeos' : 'audios';

  return (
    <dialog
      ref={ref}
      className="dialog comparison-dialog two-previews media-compare"
      aria-labelledby={title_id}
      onCancel={(event) => {
        event.preventDefault();
        if (!moving) close();
      }}
    >
      <div className="dialog-heading">
        <div>
          <h2 id={title_id}>Comparar {noun}</h2>
          <p>{pair.similarity ?? 0}% de similitud estimada. Escucha o mira ambos archivos antes de decidir.</p>
        </div>
        <button
          ref={close_ref}
          type="button"
          className="icon-button"
          aria-label="Cerrar comparación"
          disabled={moving}
          onClick={close}
        >
          <Icon name="close" size={18} />
        </button>
      </div>
      <div className="comparison-body">
        <div className="clip-row">
          <p>
            <Icon name="clock" size={17} /> Tramo desde <strong>{format_clip_time(start)}</strong> · hasta {clip_length} s
          </p>
          <div className="clip-steps">
            <button type="button" className="button secondary" disabled={locked || !steps.previous} onClick={() => jump(start - clip_length)}>
              Anterior
            </button>
            <button type="button" className="button secondary" disabled={locked || !steps.next} onClick={() => jump(start + clip_length)}>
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
              kept={kept_id === file.id}
              can_keep={both_loaded && !reviewing && !moving}
              onKeep={() => {
                set_kept_id(file.id);
                set_error('');
              }}
              onLoaded={() => set_loaded((list) => (list.includes(file.id) ? list : [...list, file.id]))}
              onFailed={() => {
                set_loaded((list) => list.filter((entry) => entry !== file.id));
                set_error('No se pudo reproducir ' + file_name_of(file.path) + '.');
              }}
              onPlay={() => players.current[1 - index]?.pause()}
              player={(element) => {
                players.current[index] = element;
              }}
            />
          ))}
        </div>
        {error !== '' && (
          <p className="alert" role="alert">
            {error}
          </p>
        )}
        {other && !other.eligible && (
          <p className="notice">El otro archivo está protegido o su unidad no es compatible con la cuarentena.</p>
        )}
        {reviewing && kept && other && (
          <section className="quarantine-review" aria-label="Confirmación de cuarentena">
            <h3>Confirma qué archivo quieres mover</h3>
            <dl>
              <div>
                <dt>Conservar</dt>
                <dd>{kept.path}</dd>
              </div>
              <div>
                <dt>Mover a cuarentena</dt>
                <dd>{other.path}</dd>
              </div>
            </dl>
            <p className="muted">Los archivos parecidos pueden tener diferencias. Puedes restaurar el archivo desde Cuarentena.</p>
            {needs_acknowledgement && (
              <label className="checkbox">
                <input
                  type="checkbox"
                  checked={acknowledged}
                  disabled={moving}
                  onChange={(event) => set_acknowledged(event.target.checked)}
                />
                Entiendo que mover este archivo puede afectar a otra aplicación o a sus enlaces.
              </label>
            )}
          </section>
        )}
      </div>
      <div className="dialog-actions">
        <button
          type="button"
          className="button secondary"
          disabled={moving}
          onClick={() => {
            if (!reviewing) {
              close();
              return;
            }
            set_reviewing(false);
            set_acknowledged(false);
            set_error('');
          }}
        >
          {reviewing ? 'Volver a comparar' : 'Cerrar'}
        </button>
        <button
          type="button"
          className="button primary"
          disabled={!primary_enabled}
          onClick={() => {
            if (!primary_enabled) return;
            if (!reviewing) {
              pause_all();
              set_reviewing(true);
              return;
            }
            void move();
          }}
        >
          <Icon name="lock" size={17} />
          {moving ? 'Moviendo…' : reviewing ? 'Mover a cuarentena' : 'Revisar envío a cuarentena'}
        </button>
      </div>
    </dialog>
  );
}
