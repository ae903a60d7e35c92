// The largest files: grouped as the user chooses, with the distribution of their sizes by type.
import { useId, useState } from 'react';
import { format_bytes } from '../../shared/brand';
import { file_name_of } from '../components/folders';
import { Icon } from '../components/Icon';
import { category_labels, distribution, group_files, type Grouping, type LargeFile } from './report';
import { FileName } from '../components/FileName';
import { PathText } from '../components/PathText';

export function LargeFilesView({
  files,
  drive_roots,
  open,
}: {
  files: readonly LargeFile[];
  drive_roots: readonly string[];
  open: (path: string) => void;
}) {
  const [grouping, set_grouping] = useState<Grouping>('none');
  const id = useId();
  const parts = distribution(files);
  const total = parts.reduce((sum, part) => sum + part.bytes, 0);
  const groups = group_files(files, grouping, drive_roots);

  return (
    <div className="large-files">
      <label className="field large-grouping">
        Agrupar por
        <select value={grouping} onChange={(event) => set_grouping(event.target.value as Grouping)}>
          <option value="none">Tamaño, de mayor a menor</option>
          <option value="extension">Extensión</option>
          <option value="folder">Carpeta</option>
          <option value="drive">Unidad</option>
        </select>
      </label>
      {total > 0 && (
        <details className="type-distribution">
          <summary>Distribución por tipo de los archivos mostrados</summary>
          <ul>
            {parts.map((part, index) => {
              const label = category_labels[part.category] ?? part.category;
              return (
                <li key={part.category}>
                  <span id={`${id}-cat-${index}`}>{label}</span>
                  <meter min={0} max={total} value={part.bytes} aria-labelledby={`${id}-cat-${index}`} />
                  <span>{format_bytes(part.bytes)}</span>
                </li>
              );
            })}
          </ul>
        </details>
      )}
      {groups.map((group, index) => (
        <section
          key={group.key}
          className="file-group"
          aria-labelledby={group.key === '' ? undefined : `${id}-group-${index}`}
          aria-label={group.key === '' ? 'Archivos por tamaño' : undefined}
        >
          {group.key !== '' && (
            <h3 id={`${id}-group-${index}`} className="file-group__key">
              {group.key}
            </h3>
          )}
          <ul className="file-rows">
            {group.files.map((file) => {
              const name = file_name_of(file.path);
              return (
                <li key={file.path} className="file-row">
                  <span className="file-row__text">
                    {/* The whole name and folder, each broken at its separators. */}
                    <strong>
                      <FileName name={name} />
                    </strong>
                    <small>
                      <PathText path={file.parent} />
                    </small>
                  </span>
                  <strong className="file-row__size">{format_bytes(file.bytes)}</strong>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={'Abrir carpeta de ' + name}
                    title="Abrir carpeta"
                    onClick={() => open(file.parent)}
                  >
                    <Icon name="folder" size={16} />
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}
