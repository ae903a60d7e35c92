// The last look at the choice before a scan starts.
import { useId, useRef } from 'react';
import { folder_key } from '../components/folders';
import { Icon } from '../components/Icon';
import { useFocusAfterWork, useModalDialog } from '../components/modal';
import type { DriveEntry } from '../frame/frame_state';
import type { TrackerState } from '../progress/tracker';
import { mode_choices, similarity_label, type Options } from './options';

function FolderList({ folders, drive_keys }: { folders: readonly string[]; drive_keys: ReadonlySet<string> }) {
  return (
    <ul className="review-roots">
      {folders.map((folder) => (
        <li key={folder}>
          <Icon name={drive_keys.has(folder_key(folder)) ? 'drive' : 'folder'} size={18} />
          {folder}
        </li>
      ))}
    </ul>
  );
}

export function ReviewDialog({
  open,
  options,
  drives,
  scan,
  onClose,
  onStart,
  afterStart,
}: {
  open: boolean;
  options: Options | null;
  drives: readonly DriveEntry[];
  scan: TrackerState;
  onClose: () => void;
  onStart: () => void;
  /** Where the focus goes once the analysis has started, and the setup that opened the dialog is gone. */
  afterStart?: () => HTMLElement | null;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const title_id = useId();
  const description_id = useId();
  const busy = scan.busy;

  const start_ref = useRef<HTMLButtonElement>(null);

  useModalDialog(ref, open, { fallback: afterStart, onClosedByBrowser: onClose });
  // While the analysis is being started its buttons are disabled: the focus waits on the dialog, and goes
  // to the progress once the dialog closes, or back to "Iniciar análisis" when the start was refused.
  useFocusAfterWork(ref, busy, start_ref);

  const media = options?.mediaKind;
  const photos = options?.photoSimilarity !== undefined;
  const icon = media ?? (photos ? 'image' : 'scan');
  const description = media
    ? 'Confirma dónde buscar archivos multimedia parecidos.'
    : photos
      ? 'Confirma dónde buscar fotografías similares.'
      : 'Confirma dónde buscar copias de tus archivos.';
  const drive_keys = new Set(drives.map((drive) => folder_key(drive.root)));
  const mode = options ? mode_choices.find((choice) => choice.mode === options.mode) : undefined;

  let fact: [string, string, string] | null = null;
  if (options) {
    if (media) {
      fact = ['Comparación multimedia', media === 'video' ? 'Fotogramas' : 'Huella acústica',
        'Se comparan la duración y las muestras repartidas por el archivo.'];
    } else if (options.photoSimilarity) {
      fact = ['Similitud visual', similarity_label(options.photoSimilarity), 'Las parejas se proponen por parecido visual.'];
    } else {
      fact = ['Modo de análisis', mode?.title ?? '', mode?.detail ?? ''];
    }
  }

  return (
    <dialog
      ref={ref}
      className="dialog scan-review"
      aria-labelledby={title_id}
      aria-describedby={description_id}
      onCancel={(event) => {
        event.preventDefault();
        if (!busy) onClose();
      }}
    >
      <header className="scan-review__header">
        <span className="panel-icon scan-review__icon">
          <Icon name={icon} size={24} />
        </span>
        <div>
          <p className="eyebrow">PASO FINAL ANTES DE BUSCAR</p>
          <h2 id={title_id}>Revisar ubicaciones</h2>
          <p id={description_id}>{description}</p>
        </div>
        <button type="button" className="icon-button" aria-label="Cerrar" disabled={busy} onClick={onClose}>
          <Icon name="close" size={18} />
        </button>
      </header>
      {options && fact && (
        <div className="scan-review__body" role="region" aria-labelledby={title_id} tabIndex={0}>
          <section className="review-box">
            <h3>
              Ubicaciones incluidas <span className="count">{options.roots.length}</span>
            </h3>
            <FolderList folders={options.roots} drive_keys={drive_keys} />
          </section>
          <dl className="review-facts">
            <div className="review-box">
              <dt>Alcance</dt>
              <dd>
                <strong>{options.recursive ? 'Con subcarpetas' : 'Solo las carpetas elegidas'}</strong>
                <span>
                  {options.recursive ? 'Se incluirán las subcarpetas.' : 'Solo se revisarán las carpetas seleccionadas.'}
                </span>
              </dd>
            </div>
            <div className="review-box">
              <dt>{fact[0]}</dt>
              <dd>
                <strong>{fact[1]}</strong>
                <span>{fact[2]}</span>
              </dd>
            </div>
          </dl>
          {options.excluded.length > 0 && (
            <details className="review-box">
              <summary>
                Carpetas excluidas <span className="count">{options.excluded.length}</span>
              </summary>
              <FolderList folders={options.excluded} drive_keys={new Set()} />
            </details>
          )}
          {scan.error !== '' && (
            <p className="notice" role="alert">
              {scan.error}
            </p>
          )}
        </div>
      )}
      <footer className="scan-review__footer">
        <span className="muted">
          <Icon name="lock" size={16} /> Búsqueda de solo lectura
        </span>
        <button type="button" className="button secondary" disabled={busy} onClick={onClose}>
          Volver a la selección
        </button>
        <button ref={start_ref} type="button" className="button primary" disabled={busy || !options} onClick={onStart}>
          Iniciar análisis <Icon name="arrow" size={18} />
        </button>
      </footer>
    </dialog>
  );
}
