// The history of finished analyses and storage inspections, read from the host on every visit.
import { useEffect, useRef, useState } from 'react';
import { format_bytes, in_host, invoke } from '../../shared/brand';
import { error_message } from '../errors';
import { format_count, format_date_time } from '../format';
import { Icon } from '../components/Icon';
import { PathText } from '../components/PathText';
import {
  filter_records,
  format_history_duration,
  kind_label,
  kind_labels,
  outcome_labels,
  results_label,
  type HistoryKind,
  type HistoryRecord,
} from './records';
import './history.css';

function iso_of(ms: number): string {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? '' : date.toISOString();
}

function RecordPanel({ record }: { record: HistoryRecord }) {
  const figures: [string, string][] = [
    ['Duración', format_history_duration(record.elapsedMs)],
    ['Archivos revisados', format_count(record.files)],
    [results_label(record), format_count(record.results)],
    ['Incidencias', format_count(record.errors)],
  ];
  if (record.kind === 'exact' && !record.possibleOnly) {
    figures.push(['Espacio potencial al terminar', format_bytes(record.potentialBytes)]);
  }
  return (
    <li className="panel history-record">
      <details>
        <summary>
          <Icon name="chevron" size={16} className="disclosure" />
          <Icon name="history" size={18} />
          <strong>{kind_label(record.kind)}</strong>
          <span className="tag">{outcome_labels[record.outcome] ?? record.outcome}</span>
          <time dateTime={iso_of(record.finishedAt)}>{format_date_time(record.finishedAt)}</time>
        </summary>
        <dl className="scan-metrics history-figures">
          {figures.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
        <h2>Ubicaciones seleccionadas</h2>
        <ul className="history-paths">
          {record.roots.map((root, index) => (
            <li key={index}>
              <PathText path={root} />
            </li>
          ))}
        </ul>
        {record.excluded.length > 0 && (
          <>
            <h2>Carpetas excluidas</h2>
            <ul className="history-paths">
              {record.excluded.map((folder, index) => (
                <li key={index}>
                  <PathText path={folder} />
                </li>
              ))}
            </ul>
          </>
        )}
      </details>
    </li>
  );
}

export function HistoryPage() {
  const host = in_host();
  const [records, set_records] = useState<HistoryRecord[] | null>(null);
  const [kind, set_kind] = useState<HistoryKind | ''>('');
  const [reloads, set_reloads] = useState(0);
  const [loading, set_loading] = useState(host);
  const [error, set_error] = useState('');
  const request = useRef(0);

  useEffect(() => {
    if (!host) return;
    const mine = ++request.current;
    set_records(null);
    set_error('');
    set_loading(true);
    invoke<HistoryRecord[]>('analysis_history').then(
      (reply) => {
        if (request.current !== mine) return;
        set_records(reply);
        set_loading(false);
      },
      (failure: unknown) => {
        if (request.current !== mine) return;
        set_error(error_message(failure));
        set_loading(false);
      },
    );
    return () => {
      // A reply after the page went away, or after a newer load, is dropped.
      request.current += 1;
    };
  }, [host, reloads]);

  const shown = records ? filter_records(records, kind) : [];

  return (
    <div className="history-page">
      <section className="panel history-filters" aria-label="Filtros del historial">
        <label className="field">
          Tipo de análisis
          <select value={kind} onChange={(event) => set_kind(event.target.value as HistoryKind | '')}>
            <option value="">Todos los análisis</option>
            {kind_labels.map((entry) => (
              <option key={entry.kind} value={entry.kind}>
                {entry.label}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          className="button secondary"
          disabled={!host}
          aria-disabled={loading || undefined}
          onClick={() => {
            if (!loading) set_reloads((count) => count + 1);
          }}
        >
          <Icon name="refresh" size={18} />
          Actualizar historial
        </button>
      </section>
      {error !== '' && (
        <p className="alert" role="alert">
          {error}
        </p>
      )}
      {!host && <p className="empty-text">Abre Brenza en el sistema para consultar el historial local.</p>}
      {host && loading && (
        <p className="empty-text" role="status">
          Cargando historial…
        </p>
      )}
      {records && shown.length === 0 && (
        <p className="empty-text">
          {kind !== '' ? 'Aún no hay análisis de este tipo.' : 'Todavía no hay análisis registrados.'}
        </p>
      )}
      {shown.length > 0 && (
        <ul className="history-list" aria-label="Análisis registrados">
          {shown.map((record) => (
            <RecordPanel key={record.id} record={record} />
          ))}
        </ul>
      )}
    </div>
  );
}
