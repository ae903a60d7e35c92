// The rows of a group's files in the chosen layout, with the choice for comparison and the three actions.
import { Icon } from '../components/Icon';
import { file_name_of } from '../components/folders';
import { format_count, format_date_time } from '../format';
import { ResultThumbnail } from './ResultThumbnail';
import { files_by_folder, type Layout, type ResultFile } from './results_model';
import { FileName } from '../components/FileName';
import { PathText } from '../components/PathText';

export interface FileRowsProps {
  id: number;
  group: number;
  /** The size of each file of the group. */
  bytes: number;
  files: readonly ResultFile[];
  layout: Layout;
  chosen: readonly ResultFile[];
  selectable: boolean;
  onSelect: (file: ResultFile) => void;
  onPreview: (file: ResultFile) => void;
  onRecycle: (file: ResultFile) => void;
  onQuarantine: (file: ResultFile) => void;
}

const list_class: Record<Layout, string> = {
  groups: 'file-rows result-groups',
  list: 'file-rows result-list-compact',
  cards: 'file-rows result-cards',
  thumbs: 'file-rows result-thumbs',
  folders: 'file-rows result-folders',
};

function Row({ file, props }: { file: ResultFile; props: FileRowsProps }) {
  const name = file_name_of(file.path);
  const is_chosen = props.chosen.some((f) => f.id === file.id);
  return (
    <li className="result-file" data-row={file.path}>
      {props.layout === 'thumbs' ? (
        <ResultThumbnail id={props.id} group={props.group} bytes={props.bytes} file={file} />
      ) : (
        <span className={file.warning ? 'result-file-icon file-warning' : 'result-file-icon'}>
          <Icon name={file.warning ? 'warning' : 'copy'} size={18} />
        </span>
      )}
      <div className="result-file-text">
        <strong>
          <FileName name={name} />
        </strong>
        {props.layout !== 'folders' && <PathText className="result-path" path={file.path} />}
        {file.warning && <span className="file-warning">{file.warning}</span>}
        <span className="result-meta">
          {file.modified === null ? 'Sin fecha' : format_date_time(file.modified)}
          {file.links > 1 && ` · ${format_count(file.links)} enlaces físicos`}
        </span>
      </div>
      <div className="result-file-actions">
        {props.selectable && (
          <input
            type="checkbox"
            aria-label={`Seleccionar ${name} para comparar`}
            title="Seleccionar para comparar"
            checked={is_chosen}
            disabled={!is_chosen && props.chosen.length >= 2}
            onChange={() => props.onSelect(file)}
          />
        )}
        <button
          type="button"
          className="icon-button"
          aria-label={`Previsualizar ${name}`}
          title="Vista previa"
          onClick={() => props.onPreview(file)}
        >
          <Icon name="eye" size={17} />
        </button>
        <button
          type="button"
          className="icon-button recycle-button"
          aria-label={`Enviar ${name} a la Papelera`}
          data-action="recycle"
          title={file.eligible ? 'Enviar a la Papelera' : 'Archivo protegido o unidad incompatible con la Papelera'}
          disabled={!file.eligible}
          onClick={() => props.onRecycle(file)}
        >
          <Icon name="trash" size={17} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={`Mover ${name} a cuarentena`}
          data-action="quarantine"
          title={file.eligible ? 'Mover a cuarentena' : 'Archivo protegido o unidad incompatible'}
          disabled={!file.eligible}
          onClick={() => props.onQuarantine(file)}
        >
          <Icon name="lock" size={17} />
        </button>
      </div>
    </li>
  );
}

export function FileRows(props: FileRowsProps) {
  if (props.layout === 'folders') {
    return (
      <div className="result-folder-groups">
        {files_by_folder(props.files).map(({ folder, files }) => (
          <section key={folder}>
            <h4>
              <Icon name="folder" size={16} /> {folder}
            </h4>
            <ul className={list_class.folders}>
              {files.map((file) => (
                <Row key={file.id} file={file} props={props} />
              ))}
            </ul>
          </section>
        ))}
      </div>
    );
  }
  return (
    <ul className={list_class[props.layout]}>
      {props.files.map((file) => (
        <Row key={file.id} file={file} props={props} />
      ))}
    </ul>
  );
}
