// The progress of one scan: its stage, a meter, the main figures, details, controls and incidents.
import { useId, useRef } from 'react';
import { useFocusKept } from '../components/landing';
import { format_bytes } from '../../shared/brand';
import { PanelHeading } from '../components/PanelHeading';
import { ProgressMeter } from '../components/ProgressMeter';
import { format_count, format_date_time, format_duration } from '../format';
import { is_scan_running, type ControlAction, type ScanStage, type ScanStatus } from './tracker';
import './progress.css';

export const stage_titles: Record<ScanStage, string> = {
  enumerating: 'Explorando ubicaciones',
  partial: 'Comparando muestras',
  hashing: 'Calculando SHA-256',
  verifying: 'Verificando los grupos',
  photographing: 'Comparando fotografías',
  mediasampling: 'Comparando muestras multimedia',
  completed: 'Análisis completado',
  cancelled: 'Análisis cancelado',
  failed: 'Análisis interrumpido',
};

function kind_line(p: ScanStatus): string {
  if (p.mediaKind === 'audio') return 'Similitud acústica';
  if (p.mediaKind === 'video') return 'Similitud de fotogramas';
  if (p.photos) return 'Similitud visual';
  if (p.possibleOnly) return 'Modo rápido · coincidencias posibles';
  return 'Coincidencias por contenido';
}

function Figures({ items, className }: { items: [string, string][]; className: string }) {
  return (
    <dl className={className}>
      {items.map(([term, value]) => (
        <div key={term}>
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function ProgressPanel({
  progress: p,
  busy,
  lost = false,
  onControl,
}: {
  progress: ScanStatus;
  busy: boolean;
  /** The host stopped answering: the status shown is the last one received and nothing can be sent. */
  lost?: boolean;
  onControl: (action: ControlAction) => void;
}) {
  const title_id = useId();
  const panel_ref = useRef<HTMLElement>(null);
  // "Pausar" and "Cancelar análisis" are disabled while their request is under way, and go when the
  // analysis ends: the focus then lands on the panel, and goes back to the button when it is there again.
  useFocusKept(panel_ref);
  const running = is_scan_running(p);
  const known = p.stage !== 'enumerating' && p.total > 0;
  const rate = p.elapsedMs > 0 ? p.readBytes / (p.elapsedMs / 1000) : 0;
  const stopped = p.paused || p.cancelling || lost;
  const remaining =
    known && p.done > 0 && !stopped ? format_duration((p.stageMs / p.done) * (p.total - p.done)) : '—';
  const title = p.cancelling ? 'Cancelando…' : p.paused ? 'Pausa solicitada' : stage_titles[p.stage];
  const icon = running ? 'scan' : p.stage === 'completed' ? 'check' : 'info';
  const media = p.mediaKind !== null;
  const exact = !media && !p.photos;

  const main: [string, string][] = exact
    ? [
        ['Archivos revisados', format_count(p.files)],
        [p.possibleOnly ? 'Posibles copias' : 'Copias adicionales', format_count(p.duplicates)],
        ['Espacio estimado de las copias', p.possibleOnly ? '—' : format_bytes(p.recoverable)],
      ]
    : [
        [
          p.mediaKind === 'video' ? 'Vídeos analizados' : p.mediaKind === 'audio' ? 'Audios analizados' : 'Fotos analizadas',
          format_count(media ? p.mediaRead : p.photosRead),
        ],
        ['Parejas encontradas', format_count(p.groups)],
        ['Acción disponible', 'Cuarentena'],
      ];
  const details: [string, string][] = [
    ['Archivos examinados', format_count(p.files)],
    ['Carpetas examinadas', format_count(p.folders)],
    ['Datos incluidos', format_bytes(p.dataBytes)],
    ['Datos leídos', format_bytes(p.readBytes)],
    ['Lectura media', format_bytes(Math.round(rate)) + '/s'],
    ['Tiempo transcurrido', format_duration(p.elapsedMs)],
  ];
  if (exact) {
    details.push(
      [p.possibleOnly ? 'Posibles copias adicionales' : 'Copias duplicadas adicionales', format_count(p.duplicates)],
      ['Espacio potencial', p.possibleOnly ? '—' : format_bytes(p.recoverable)],
    );
  }

  return (
    <section ref={panel_ref} className="panel scan-status" aria-labelledby={title_id} tabIndex={-1}>
      <PanelHeading
        icon={icon}
        id={title_id}
        title={title}
        live
        text={
          <>
            {kind_line(p)}
            {p.finishedAt !== null && <> · {format_date_time(p.finishedAt)}</>}
          </>
        }
      />
      {running && (
        <>
          {known ? (
            <ProgressMeter label="Progreso de esta etapa" value={p.done} total={p.total} stopped={stopped} />
          ) : (
            <ProgressMeter label="Buscando archivos" stopped={stopped} />
          )}
          <p className="scan-hint">
            {known
              ? `${format_count(p.done)} de ${format_count(p.total)} candidatos en esta etapa · Tiempo restante de la etapa: ${remaining}`
              : p.stage === 'enumerating'
                ? 'El total de archivos se conocerá al terminar de explorar las ubicaciones.'
                : 'Esta etapa termina al comprobar los candidatos disponibles.'}
          </p>
        </>
      )}
      <Figures items={main} className="scan-metrics primary-metrics" />
      <details className="scan-details">
        <summary>Detalles de la búsqueda</summary>
        <Figures items={details} className="scan-metrics" />
      </details>
      {running && (
        <div className="panel-actions">
          <button
            type="button"
            className="button secondary"
            disabled={busy || p.cancelling || lost}
            onClick={() => onControl(p.paused ? 'resume' : 'pause')}
          >
            {p.paused ? 'Reanudar' : 'Pausar'}
          </button>
          <button
            type="button"
            className="button secondary"
            disabled={busy || p.cancelling || lost}
            onClick={() => onControl('cancel')}
          >
            Cancelar análisis
          </button>
        </div>
      )}
      {running && (p.paused || p.cancelling) && (
        <p className="muted">
          El motor responde al terminar la operación de lectura en curso. Al reanudar, vuelve a leer el archivo
          interrumpido.
        </p>
      )}
      {(p.errors > 0 || p.skipped > 0) && (
        <details className="errors">
          <summary>
            {format_count(p.errors)} {p.errors === 1 ? 'incidencia' : 'incidencias'} · {format_count(p.skipped)}{' '}
            {p.skipped === 1 ? 'elemento omitido' : 'elementos omitidos'}
          </summary>
          <p className="muted">
            Se omiten rutas protegidas, elementos fuera del alcance por atributos y enlaces.
            {p.photos && ' Las fotos de más de 20 MiB se omiten.'} Los problemas de lectura se registran por separado.
          </p>
          {p.errorSamples.length > 0 && (
            // A box of its own that scrolls: named, and a stop of the Tab key so that the keys scroll it.
            <div className="error-list" role="region" aria-label="Incidencias" tabIndex={0}>
              <ul>
                {p.errorSamples.map((sample, index) => (
                  <li key={index}>{sample}</li>
                ))}
              </ul>
            </div>
          )}
          {p.errors > p.errorSamples.length && (
            <p className="muted">Se muestran las primeras {p.errorSamples.length} incidencias.</p>
          )}
        </details>
      )}
    </section>
  );
}
