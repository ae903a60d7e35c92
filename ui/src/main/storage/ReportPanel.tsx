// The report of one inspection: its summary, the counts left out, and the tool's view of what it found.
import { useId, useState, type Ref } from 'react';
import { format_bytes } from '../../shared/brand';
import { format_count } from '../format';
import { FolderTree } from '../components/FolderTree';
import { toggle_exclusion } from '../components/folders';
import { Icon } from '../components/Icon';
import { PathText } from '../components/PathText';
import { relative_path } from '../components/paths';
import type { DriveEntry } from '../frame/frame_state';
import { EmptyFoldersTree } from './EmptyFoldersTree';
import { LargeFilesView } from './LargeFilesView';
import { count_label, tool_texts, visible_files, type InspectionReport, type ToolKind } from './report';
import type { ReportScope } from './StorageToolPage';

function summary_of(kind: ToolKind, report: InspectionReport): string {
  const found =
    kind === 'large'
      ? count_label(report.matched, 'archivo', 'archivos') + ' · ' + format_bytes(report.matchedBytes)
      : kind === 'empty'
        ? count_label(report.matched, 'carpeta', 'carpetas')
        : count_label(report.matched, 'propuesta', 'propuestas');
  return (
    found +
    ' · ' +
    count_label(report.files, 'archivo revisado', 'archivos revisados') +
    ' · ' +
    count_label(report.folders, 'carpeta revisada', 'carpetas revisadas')
  );
}

export function ReportPanel({
  ref,
  kind,
  report,
  scope,
  drives,
  open,
}: {
  ref: Ref<HTMLElement>;
  kind: ToolKind;
  report: InspectionReport;
  scope: ReportScope;
  drives: readonly DriveEntry[];
  open: (path: string) => void;
}) {
  const heading_id = useId();
  const [hidden, set_hidden] = useState<string[]>([]);
  const listed = report.large.length + report.empty.length + report.proposals.length;
  const shown_files = visible_files(report.large, hidden);
  // No chosen location could be read: the refusal is what this report has to say.
  const unexamined = !report.cancelled && report.roots.length === 0;
  // The organiser works in one folder: its plan names the files from there.
  const base = report.roots.length === 1 ? report.roots[0]! : '';

  return (
    <section ref={ref} className="panel tool-report" aria-labelledby={heading_id}>
      <div className="panel-heading">
        <span className="panel-icon">
          <Icon name={report.cancelled || unexamined ? 'info' : 'check'} />
        </span>
        <div>
          <h2 id={heading_id}>{report.cancelled ? 'Resultados parciales' : tool_texts[kind].title}</h2>
          <p>{summary_of(kind, report)}</p>
        </div>
      </div>
      {report.matched > listed && (
        <p className="notice">
          Se muestran {format_count(listed)} de {format_count(report.matched)} resultados. Elige una ubicación más concreta
          para ver otros resultados.
        </p>
      )}
      {report.historyError && <p className="notice">No se pudo guardar esta búsqueda en el historial.</p>}
      {unexamined && (
        <div className="alert tool-refusal" role="alert">
          <Icon name="warning" size={18} />
          <div>
            <strong>
              {scope.asked === 1
                ? 'No se pudo revisar la ubicación elegida.'
                : 'No se pudo revisar ninguna de las ubicaciones elegidas.'}
            </strong>
            <p>Se omiten enlaces, ubicaciones protegidas y archivos incompatibles con la herramienta.</p>
            {report.notes.length > 0 && (
              <ul className="tool-notes">
                {report.notes.map((note, index) => (
                  <li key={index}>{note}</li>
                ))}
              </ul>
            )}
          </div>
        </div>
      )}
      {!unexamined && (report.errors > 0 || report.skipped > 0) && (
        <details className="tool-issues">
          <summary>
            {count_label(report.errors, 'incidencia', 'incidencias')} ·{' '}
            {count_label(report.skipped, 'elemento omitido', 'elementos omitidos')}
          </summary>
          <p className="muted">Se omiten enlaces, ubicaciones protegidas y archivos incompatibles con la herramienta.</p>
          {report.notes.length > 0 && (
            <ul className="tool-notes">
              {report.notes.map((note, index) => (
                <li key={index}>{note}</li>
              ))}
            </ul>
          )}
        </details>
      )}
      {listed === 0 && !unexamined && <p className="empty-text">{tool_texts[kind].nothing}</p>}
      {kind === 'large' && report.large.length > 0 && (
        <section className="tool-filter" aria-labelledby={heading_id + '-filter'}>
          <h3 id={heading_id + '-filter'}>Filtrar por carpetas</h3>
          <p className="muted">Desmarca una rama para ocultar sus archivos de los resultados mostrados.</p>
          <FolderTree
            roots={scope.roots}
            excluded={hidden}
            recursive={scope.recursive}
            hidden={false}
            system={false}
            busy={false}
            rootChecks={true}
            drive_roots={drives.map((drive) => drive.root)}
            onToggle={(folder, checked) => set_hidden((old) => toggle_exclusion(old, folder, checked))}
          />
          <div className="panel-actions">
            <span className="muted">
              {format_count(shown_files.length)} de {format_count(report.large.length)} archivos visibles
            </span>
            {hidden.length > 0 && (
              <button type="button" className="button secondary" onClick={() => set_hidden([])}>
                Mostrar todas las carpetas
              </button>
            )}
          </div>
        </section>
      )}
      {shown_files.length > 0 && (
        <LargeFilesView files={shown_files} drive_roots={drives.map((drive) => drive.root)} open={open} />
      )}
      {report.large.length > 0 && shown_files.length === 0 && (
        <p className="empty-text">Las carpetas seleccionadas no tienen archivos visibles.</p>
      )}
      {report.empty.length > 0 && <EmptyFoldersTree folders={report.empty} open={open} />}
      {report.proposals.length > 0 && (
        <ul className="proposals" aria-label="Vista previa de organización">
          {report.proposals.map((proposal) => (
            <li key={proposal.source}>
              <span className="proposal-side">
                <span className="muted">Origen</span>
                <PathText className="proposal-path" path={proposal.source} shown={relative_path(proposal.source, base)} title />
              </span>
              <Icon name="arrow" size={18} />
              <span className="proposal-side">
                <span className="muted">Destino propuesto</span>
                <PathText
                  className="proposal-path"
                  path={proposal.destination}
                  shown={relative_path(proposal.destination, base)}
                  title
                />
              </span>
              {proposal.conflict && <span className="tag">Nombre alternativo por conflicto</span>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
