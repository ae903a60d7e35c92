// Preview of one file, or two copies side by side with a byte-for-byte check and the choice of the copy
// to keep; its review action hands the other copy to the move dialog.
import { useEffect, useId, useRef, useState, type CSSProperties } from 'react';
import { invoke } from '../../shared/brand';
import { Icon } from '../components/Icon';
import { useModalDialog } from '../components/modal';
import { useLoadPreview } from '../components/preview';
import { error_message } from '../errors';
import { PreviewPane } from './PreviewPane';
import type { ResultFile } from './results_model';

export interface Comparison {
  group: number;
  bytes: number;
  files: ResultFile[];
}

type Match = 'checking' | 'same' | 'different' | 'unavailable';

const match_texts: Record<Exclude<Match, 'unavailable'>, string> = {
  checking: 'Comparando las dos copias…',
  same: 'Contenido idéntico, verificado byte a byte.',
  different: 'El contenido de estas dos copias es diferente.',
};

export function CompareDialog({
  id,
  selection,
  close,
  onReview,
}: {
  id: number;
  selection: Comparison;
  close: () => void;
  onReview: (group: number, file: ResultFile, kept: ResultFile) => void;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const close_ref = useRef<HTMLButtonElement>(null);
  const title_id = useId();
  const [first, second] = selection.files as [ResultFile, ResultFile | undefined];
  const two = second !== undefined;
  const [pages, set_pages] = useState<[number, number]>([0, 0]);
  const [kept, set_kept] = useState<ResultFile | null>(null);
  const [match, set_match] = useState<Match>('checking');
  const [match_error, set_match_error] = useState('');
  const [overlay, set_overlay] = useState(false);
  const [split, set_split] = useState(50);
  // Width over height of the first picture, once it has loaded.
  const [ratio, set_ratio] = useState(1);
  const left = useLoadPreview(id, selection.group, first.id, pages[0]);
  const right = useLoadPreview(id, selection.group, second ? second.id : null, pages[1]);

  useModalDialog(ref, true, { first: close_ref, onClosedByBrowser: close });

  useEffect(() => {
    if (!second) return;
    let current = true;
    invoke<boolean>('compare_copies', { id, group: selection.group, left: first.id, right: second.id }).then(
      (same) => {
        if (current) set_match(same ? 'same' : 'different');
      },
      (error: unknown) => {
        if (!current) return;
        set_match('unavailable');
        set_match_error(error_message(error));
      },
    );
    return () => {
      current = false;
    };
  }, [id, selection.group, first.id, second]);

  const other = kept && second ? (kept.id === first.id ? second : first) : null;
  const can_review = match === 'same' && other !== null && other.eligible;
  const images =
    left.data?.kind === 'image' && right.data?.kind === 'image' && left.data.pages === 0 && right.data.pages === 0;

  return (
    <dialog
      ref={ref}
      className={two ? 'dialog comparison-dialog two-previews' : 'dialog comparison-dialog'}
      aria-labelledby={title_id}
      onCancel={(event) => {
        event.preventDefault();
        close();
      }}
    >
      <div className="dialog-heading">
        <div>
          <h2 id={title_id}>{two ? 'Comparar copias' : 'Vista previa'}</h2>
          <p>
            {two ? 'Revisa las rutas y el contenido. Elige qué copia quieres conservar.' : 'Contenido y datos del archivo.'}
          </p>
        </div>
        <button ref={close_ref} type="button" className="icon-button" aria-label="Cerrar vista previa" onClick={close}>
          <Icon name="close" size={18} />
        </button>
      </div>
      {/* In a small window the body scrolls: it takes the focus, so the keyboard scrolls it too. */}
      <div className="comparison-body" role="region" aria-labelledby={title_id} tabIndex={0}>
        {two && (
          <p className={`match-status ${match}`} role="status">
            <Icon name={match === 'same' ? 'check' : 'info'} size={17} />
            {match === 'unavailable' ? match_error : match_texts[match]}
          </p>
        )}
        <div className="comparison-panes">
          <PreviewPane
            file={first}
            size={selection.bytes}
            preview={left.data}
            error={left.error}
            page={pages[0]}
            onPage={(page) => set_pages(([, b]) => [page, b])}
            kept={kept?.id === first.id}
            onKeep={two ? () => set_kept(first) : undefined}
          />
          {second && (
            <PreviewPane
              file={second}
              size={selection.bytes}
              preview={right.data}
              error={right.error}
              page={pages[1]}
              onPage={(page) => set_pages(([a]) => [a, page])}
              kept={kept?.id === second.id}
              onKeep={() => set_kept(second)}
            />
          )}
        </div>
        {images && (
          <>
            <button
              type="button"
              className="button secondary overlay-toggle"
              aria-expanded={overlay}
              onClick={() => set_overlay(!overlay)}
            >
              <Icon name="compare" size={17} /> Superponer imágenes
              <Icon name="chevron" size={16} className="disclosure" />
            </button>
            {overlay && (
              <div className="preview-overlay" style={{ '--overlay-ratio': ratio } as CSSProperties}>
                <div className="overlay-frame">
                  {/* The box takes the first picture's proportions inside the frame, so that the division
                      is measured on the picture and not on the empty margin around it. */}
                  <div className="overlay-picture">
                    <img
                      src={left.data!.url}
                      alt="Primera copia"
                      onLoad={(event) => {
                        const image = event.currentTarget;
                        if (image.naturalWidth > 0 && image.naturalHeight > 0) {
                          set_ratio(image.naturalWidth / image.naturalHeight);
                        }
                      }}
                    />
                    <img
                      src={right.data!.url}
                      alt="Segunda copia"
                      className="overlay-second"
                      style={{ clipPath: `inset(0 0 0 ${split}%)` }}
                    />
                    <span className="overlay-divider" style={{ left: `${split}%` }} />
                  </div>
                </div>
                {/* As wide as the picture and right under it: the thumb stands under the line it moves. */}
                <div className="overlay-track">
                  <input
                    type="range"
                    min={0}
                    max={100}
                    value={split}
                    aria-label="Desplazar la división entre copias"
                    onChange={(event) => set_split(Number(event.target.value))}
                  />
                </div>
              </div>
            )}
          </>
        )}
      </div>
      <div className="dialog-actions">
        {two && kept && other && !other.eligible && (
          <p className="muted">La otra copia está protegida o su unidad no admite la Papelera.</p>
        )}
        <button type="button" className="button secondary" onClick={close}>
          Cerrar
        </button>
        {two && (
          <button
            type="button"
            className="button primary"
            disabled={!can_review}
            onClick={() => {
              if (!can_review || !kept || !other) return;
              close();
              onReview(selection.group, other, kept);
            }}
          >
            <Icon name="trash" size={17} /> Revisar envío de la otra copia
          </button>
        )}
      </div>
    </dialog>
  );
}
