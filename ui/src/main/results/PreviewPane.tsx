// One file in the preview and comparison dialog: its content, its pages, its details and the keep button.
import { useId, useState, type SyntheticEvent } from 'react';
import { format_bytes } from '../../shared/brand';
import { Icon } from '../components/Icon';
import { file_name_of } from '../components/folders';
import type { DecodedPreview } from '../components/preview';
import { format_date_time } from '../format';
import type { ResultFile } from './results_model';
import { FileName } from '../components/FileName';
import { PathText } from '../components/PathText';
import { parent_of } from '../components/paths';

/** A duration in whole seconds as minutes and two-digit seconds; 0 when it is not finite. */
export function format_play_time(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export interface PreviewPaneProps {
  file: ResultFile;
  size: number;
  preview: DecodedPreview | null;
  error: string;
  page: number;
  onPage: (page: number) => void;
  kept: boolean;
  onKeep?: () => void;
}

export function PreviewPane({ file, size, preview, error, page, onPage, kept, onKeep }: PreviewPaneProps) {
  const id = useId();
  const [measure, set_measure] = useState<{ url: string; text: string } | null>(null);
  const [failed, set_failed] = useState<DecodedPreview | null>(null);
  const name = file_name_of(file.path);
  const url = preview?.url ?? '';

  const media_loaded = (event: SyntheticEvent<HTMLMediaElement>): void => {
    const element = event.currentTarget;
    let text = format_play_time(element.duration);
    if (element instanceof HTMLVideoElement && element.videoWidth > 0) {
      text = `${element.videoWidth} × ${element.videoHeight} · ${text}`;
    }
    set_measure({ url, text });
  };

  let stage;
  if (error !== '') stage = <p className="notice">{error}</p>;
  else if (!preview) stage = <p className="muted">Cargando vista previa…</p>;
  else if (failed === preview) stage = <p className="notice">El visor del sistema no puede mostrar este archivo o su códec.</p>;
  else if (preview.kind === 'text') {
    stage = preview.text ? <pre>{preview.text}</pre> : <p className="muted">Archivo vacío</p>;
  } else if (preview.kind === 'image') {
    stage = (
      <img
        src={url}
        alt={'Vista previa de ' + name}
        onLoad={(event) => {
          const image = event.currentTarget;
          set_measure({ url, text: `${image.naturalWidth} × ${image.naturalHeight} px` });
        }}
        onError={() => set_failed(preview)}
      />
    );
  } else if (preview.kind === 'video') {
    stage = <video src={url} controls preload="metadata" onLoadedMetadata={media_loaded} onError={() => set_failed(preview)} />;
  } else {
    stage = <audio src={url} controls preload="metadata" onLoadedMetadata={media_loaded} onError={() => set_failed(preview)} />;
  }

  const format =
    preview === null
      ? null
      : preview.label + (measure && measure.url === url && preview.pages === 0 ? ` · ${measure.text}` : '');

  return (
    <section className={kept ? 'preview-pane keep-pane' : 'preview-pane'} aria-labelledby={`${id}-name ${id}-folder`}>
      <h3>
        <Icon name={file.warning ? 'warning' : 'copy'} size={18} /> <FileName id={`${id}-name`} name={name} />
        {kept && <span className="count">Conservar</span>}
      </h3>
      {/* Two copies often share their name: the folder tells them apart. */}
      <p className="preview-folder" id={`${id}-folder`} title={file.path}>
        <Icon name="folder" size={14} />
        <PathText path={parent_of(file.path)} />
      </p>
      {preview?.kind === 'text' && error === '' ? (
        // A long text scrolls inside the stage: the keyboard must reach it.
        <div className="preview-stage" tabIndex={0} role="region" aria-label={'Contenido de ' + file.path}>
          {stage}
        </div>
      ) : (
        <div className="preview-stage">{stage}</div>
      )}
      {preview?.truncated && <p className="muted">Se muestra el principio del texto.</p>}
      {preview !== null && preview.pages > 0 && (
        <div className="pagination">
          <button type="button" className="button secondary" disabled={page === 0} onClick={() => onPage(page - 1)}>
            Anterior
          </button>
          <span className="muted">
            Página {page + 1} de {preview.pages}
          </span>
          <button
            type="button"
            className="button secondary"
            disabled={page + 1 >= preview.pages}
            onClick={() => onPage(page + 1)}
          >
            Siguiente
          </button>
        </div>
      )}
      <dl className="preview-metadata">
        <div>
          <dt>Ubicación</dt>
          <dd>
            <PathText path={file.path} />
          </dd>
        </div>
        <div>
          <dt>Tamaño</dt>
          <dd>{format_bytes(size)}</dd>
        </div>
        <div>
          <dt>Modificación</dt>
          <dd>{file.modified === null ? 'Sin fecha' : format_date_time(file.modified)}</dd>
        </div>
        {format !== null && (
          <div>
            <dt>Formato</dt>
            <dd>{format}</dd>
          </div>
        )}
      </dl>
      {file.warning && <p className="file-warning">{file.warning}</p>}
      {onKeep && (
        <button type="button" className={kept ? 'button primary' : 'button secondary'} aria-pressed={kept} onClick={onKeep}>
          <Icon name="check" size={17} /> Conservar esta copia
        </button>
      )}
    </section>
  );
}
