// One group of identical files: its figures, the choice of two copies to compare, its rows and its pager.
import { useRef, useState } from 'react';
import { format_bytes, invoke } from '../../shared/brand';
import { Icon } from '../components/Icon';
import { useNewRowsLanding } from '../components/landing';
import { format_count } from '../format';
import { FileRows } from './FileRows';
import { PagerButtons } from './PagerButtons';
import {
  file_pager,
  files_per_page,
  files_to_compare,
  toggle_choice,
  type Layout,
  type ResultFile,
  type ResultGroup,
} from './results_model';

export interface ResultGroupCardProps {
  group: ResultGroup;
  id: number;
  possibleOnly: boolean;
  layout: Layout;
  onPreview: (group: ResultGroup, files: ResultFile[]) => void;
  onRecycle: (group: ResultGroup, file: ResultFile) => void;
  onQuarantine: (group: ResultGroup, file: ResultFile) => void;
}

export function ResultGroupCard({ group, id, possibleOnly, layout, onPreview, onRecycle, onQuarantine }: ResultGroupCardProps) {
  const [chosen, set_chosen] = useState<ResultFile[]>([]);
  const [files_offset, set_files_offset] = useState<number | null>(null);
  const [loaded, set_loaded] = useState<ResultFile[]>([]);
  const [loading, set_loading] = useState(false);
  const [error, set_error] = useState('');
  const request = useRef(0);
  const card_ref = useRef<HTMLElement>(null);
  const selectable = group.copies >= 2;
  const shown = files_offset === null ? group.files : loaded;
  // "Ver los N archivos" and the pager keep the focus while the files are read; it then lands on the first row.
  const landing = useNewRowsLanding(card_ref, '.result-file', shown);

  const load = (offset: number): void => {
    const mine = ++request.current;
    landing.expect();
    set_error('');
    set_loading(true);
    invoke<ResultFile[]>('scan_files', { id, group: group.index, offset }).then(
      (files) => {
        if (request.current !== mine) return;
        set_loaded(files);
        set_files_offset(offset);
        set_loading(false);
      },
      () => {
        if (request.current !== mine) return;
        set_error('No se pudieron cargar los archivos del grupo.');
        set_loading(false);
      },
    );
  };

  const compare = (): void => {
    const files = files_to_compare(chosen, group);
    if (files) onPreview(group, files);
  };
  const pager = files_offset === null ? null : file_pager(files_offset, loaded.length, group.copies);

  return (
    <article className="group-result" ref={card_ref}>
      <div className="group-heading">
        <h3>Grupo {format_count(group.index + 1)}</h3>
        <span className="count">
          {format_count(group.copies)} {group.copies === 1 ? 'archivo visible' : 'archivos visibles'}
        </span>
        <span className="muted">
          {format_bytes(group.bytes)} por archivo
          {!possibleOnly && ` · ${format_bytes(group.recoverable)} recuperables`}
        </span>
      </div>
      {group.hidden > 0 && (
        <p className="group-hidden muted">
          <Icon name="lock" size={15} /> {format_count(group.hidden)}{' '}
          {group.hidden === 1 ? 'copia en una carpeta excluida' : 'copias en carpetas excluidas'}
        </p>
      )}
      {selectable && (
        <div className="compare-actions">
          <button type="button" className="button secondary" disabled={chosen.length === 1} onClick={compare}>
            <Icon name="compare" size={17} /> Comparar copias
          </button>
          <span className="muted">
            {chosen.length > 0 ? `${chosen.length} de 2 seleccionadas` : 'Marca dos archivos o compara los dos primeros.'}
          </span>
          {chosen.length > 0 && (
            <button type="button" className="button secondary" onClick={() => set_chosen([])}>
              Quitar selección
            </button>
          )}
        </div>
      )}
      <FileRows
        id={id}
        group={group.index}
        bytes={group.bytes}
        files={shown}
        layout={layout}
        chosen={chosen}
        selectable={selectable}
        onSelect={(file) => set_chosen((old) => toggle_choice(old, file))}
        onPreview={(file) => onPreview(group, [file])}
        onRecycle={(file) => onRecycle(group, file)}
        onQuarantine={(file) => onQuarantine(group, file)}
      />
      {group.copies > group.files.length && (
        <div className="pagination">
          {pager === null ? (
            <button
              type="button"
              className="button secondary"
              aria-disabled={loading || undefined}
              onClick={() => {
                if (!loading) load(0);
              }}
            >
              Ver los {format_count(group.copies)} archivos
            </button>
          ) : (
            <PagerButtons
              pager={pager}
              labels={['Archivos anteriores', 'Más archivos']}
              waiting={loading}
              onMove={(forward) => load(files_offset! + (forward ? files_per_page : -files_per_page))}
            />
          )}
        </div>
      )}
      {error !== '' && (
        <p className="notice" role="alert">
          {error}
        </p>
      )}
    </article>
  );
}
