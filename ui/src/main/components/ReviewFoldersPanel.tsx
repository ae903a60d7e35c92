// The folders of a finished search: unchecking one hides its branch from the results and from every file
// operation; checking it again shows it. One change at a time; a refused change puts the tree back. The
// panel stands above the results folded to one line that tells how many folders are hidden, so that the
// results come first however many folders the search had; it opens on request.
import { useEffect, useId, useRef, useState } from 'react';
import { invoke } from '../../shared/brand';
import { error_message } from '../errors';
import { review_change } from '../results/results_model';
import { format_count } from '../format';
import { FolderTree } from './FolderTree';
import { toggle_exclusion } from './folders';
import { Icon } from './Icon';

export interface ReviewScope {
  roots: string[];
  skipped: string[];
  excluded: string[];
  recursive: boolean;
  hidden: boolean;
  system: boolean;
}

export function ReviewFoldersPanel({
  id,
  onChange,
  title = 'Carpetas de esta búsqueda',
  description = 'Desmarca una carpeta para ocultar su rama de los resultados y dejarla fuera de las operaciones de archivo.',
}: {
  id: number;
  onChange: () => void;
  title?: string;
  description?: string;
}) {
  const title_id = useId();
  const body_id = useId();
  const [open, set_open] = useState(false);
  const [scope, set_scope] = useState<ReviewScope | null>(null);
  const [load_failed, set_load_failed] = useState(false);
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState('');
  const alive = useRef(true);
  const busy_ref = useRef(false);

  useEffect(() => {
    alive.current = true;
    set_scope(null);
    set_load_failed(false);
    invoke<ReviewScope>('review_scope', { id }).then(
      (reply) => {
        if (alive.current) set_scope(reply);
      },
      () => {
        if (alive.current) set_load_failed(true);
      },
    );
    return () => {
      alive.current = false;
    };
  }, [id]);

  const toggle = (folder: string, checked: boolean): void => {
    if (!scope || busy_ref.current) return;
    const before = scope;
    const next = toggle_exclusion(before.excluded, folder, checked);
    const { add, remove } = review_change(before.excluded, next);
    busy_ref.current = true;
    set_busy(true);
    set_error('');
    set_scope({ ...before, excluded: next });
    invoke('change_review_folders', { id, add, remove })
      .then(
        () => {
          if (alive.current) onChange();
        },
        (failure: unknown) => {
          if (!alive.current) return;
          set_scope(before);
          set_error(error_message(failure));
        },
      )
      .finally(() => {
        busy_ref.current = false;
        if (alive.current) set_busy(false);
      });
  };

  const state = scope
    ? scope.excluded.length === 0
      ? 'Ninguna carpeta oculta'
      : `${format_count(scope.excluded.length)} ${scope.excluded.length === 1 ? 'carpeta oculta' : 'carpetas ocultas'}`
    : load_failed
      ? 'Árbol no disponible'
      : 'Cargando carpetas…';

  return (
    <section className="panel review-folders" aria-labelledby={title_id}>
      <h2 className="review-folders-heading">
        <button
          type="button"
          className="review-folders-toggle"
          aria-expanded={open}
          aria-controls={body_id}
          onClick={() => set_open(!open)}
        >
          <span className="panel-icon">
            <Icon name="folder" />
          </span>
          <span className="review-folders-title">
            <span id={title_id}>{title}</span>
            <span className="review-folders-state">{state}</span>
          </span>
          <Icon name="chevron" size={18} className="disclosure" />
        </button>
      </h2>
      <div id={body_id} className="review-folders-body" hidden={!open}>
        <p className="muted">{description}</p>
        {!scope && !load_failed && (
          <p className="muted" role="status">
            Cargando carpetas…
          </p>
        )}
        {load_failed && <p className="notice">No se pudo cargar el árbol de esta búsqueda.</p>}
        {scope && scope.skipped.length > 0 && (
          <p className="muted">
            Las ramas omitidas antes de buscar requieren un nuevo análisis para mostrar sus archivos.
          </p>
        )}
        {scope && (
          <FolderTree
            roots={scope.roots}
            excluded={scope.excluded}
            skipped={scope.skipped}
            recursive={scope.recursive}
            hidden={scope.hidden}
            system={scope.system}
            busy={busy}
            rootChecks
            onToggle={toggle}
          />
        )}
      </div>
      {error !== '' && (
        <p className="alert" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
