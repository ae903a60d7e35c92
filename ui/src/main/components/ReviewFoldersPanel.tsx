// The folders of a finished search: unchecking one hides its branch from the results and from every file
// operation; checking it again shows it. One change at a time; a refused change puts the tree back.
import { useEffect, useId, useRef, useState } from 'react';
import { invoke } from '../../shared/brand';
import { error_message } from '../errors';
import { review_change } from '../results/results_model';
import { FolderTree } from './FolderTree';
import { toggle_exclusion } from './folders';
import { PanelHeading } from './PanelHeading';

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

  return (
    <section className="panel review-folders" aria-labelledby={title_id}>
      <PanelHeading icon="folder" id={title_id} title={title} text={description} />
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
      {error !== '' && (
        <p className="alert" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
