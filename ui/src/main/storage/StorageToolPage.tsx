// One storage tool (largest files, empty folders, organiser plan): where to look, the tool's options, the
// read-only run with its progress and cancel, and the report.
import { useEffect, useId, useRef, useState } from 'react';
import { in_host, invoke, open_folder_dialog, type Preferences } from '../../shared/brand';
import { format_count } from '../format';
import { Icon } from '../components/Icon';
import { LocationList } from '../components/LocationList';
import { PanelHeading } from '../components/PanelHeading';
import { ProgressMeter } from '../components/ProgressMeter';
import type { DriveEntry } from '../frame/frame_state';
import { error_message } from '../errors';
import { ReportPanel } from './ReportPanel';
import { inspect_options, picked_locations, tool_texts, type InspectionReport, type Rule, type ToolKind } from './report';
import { InspectionRun } from './run';
import './storage.css';

export interface StorageToolProps {
  kind: ToolKind;
  roots: readonly string[];
  changeRoots: (roots: string[]) => void;
  drives: readonly DriveEntry[];
  notice: string;
  defaults: Preferences;
}

export interface ReportScope {
  roots: string[];
  recursive: boolean;
  /** How many locations the run was asked to read. */
  asked: number;
}

export function StorageToolPage({ kind, roots, changeRoots, drives, notice, defaults }: StorageToolProps) {
  const host = in_host();
  const organize = kind === 'organize';
  const texts = tool_texts[kind];
  const heading_id = useId();
  const [recursive, set_recursive] = useState(organize ? false : defaults.recursive);
  const [minimum, set_minimum] = useState(String(defaults.largeMinimum));
  const [minimum_unreadable, set_minimum_unreadable] = useState(false);
  const [name, set_name] = useState('');
  const [rule, set_rule] = useState<Rule>('category');
  const [report, set_report] = useState<InspectionReport | null>(null);
  const [scope, set_scope] = useState<ReportScope | null>(null);
  const [running, set_running] = useState(false);
  const [progress, set_progress] = useState(0);
  const [cancelling, set_cancelling] = useState(false);
  const [error, set_error] = useState('');
  const run = useRef<InspectionRun | null>(null);
  const report_ref = useRef<HTMLElement>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      run.current?.forget();
      run.current = null;
    };
  }, []);

  const pick = (): void => {
    set_error('');
    open_folder_dialog(
      Object.freeze(
        organize ? { title: 'Elige una carpeta', multiple: false } : { title: 'Elige las carpetas que quieres analizar', multiple: true },
      ),
    ).then(
      (chosen) => {
        if (alive.current && chosen && chosen.length > 0) changeRoots(picked_locations(kind, roots, chosen));
      },
      () => {
        if (alive.current) set_error('No se pudo abrir el selector de carpetas.');
      },
    );
  };

  const toggle_drive = (root: string): void => {
    changeRoots(roots.includes(root) ? roots.filter((item) => item !== root) : [...roots, root]);
  };

  const start = (): void => {
    if (run.current?.active || roots.length === 0) return;
    let options: Record<string, unknown>;
    try {
      options = inspect_options(kind, roots, { recursive, minimum: minimum_unreadable ? 'NaN' : minimum, name, rule });
    } catch (refusal) {
      set_error(error_message(refusal));
      return;
    }
    set_report(null);
    set_error('');
    set_progress(0);
    set_cancelling(false);
    set_running(true);
    const sent_recursive = recursive;
    const asked = roots.length;
    run.current = new InspectionRun(options, {
      progress: (count) => set_progress(count),
      done: (reply) => {
        set_scope({ roots: reply.roots, recursive: sent_recursive, asked });
        set_report(reply);
        requestAnimationFrame(() => report_ref.current?.scrollIntoView({ block: 'nearest' }));
      },
      failed: (text) => set_error(text),
      ended: () => {
        run.current = null;
        set_running(false);
        set_cancelling(false);
      },
    });
  };

  const cancel = (): void => {
    const current = run.current;
    if (!current?.active) return;
    set_cancelling(true);
    current.cancel().catch((failure: unknown) => {
      if (run.current !== current) return;
      set_error(error_message(failure));
      set_cancelling(false);
    });
  };

  const open_folder = (path: string): void => {
    set_error('');
    invoke<null>('open_inspected_folder', { path }).catch((failure: unknown) => {
      if (alive.current) set_error(error_message(failure));
    });
  };

  const pick_text = organize ? (roots.length > 0 ? 'Cambiar carpeta' : 'Elegir carpeta') : 'Añadir carpetas';

  return (
    <div className="storage-tool">
      <section className="panel storage-setup" aria-labelledby={heading_id}>
        <PanelHeading
          icon="folder"
          id={heading_id}
          title={organize ? 'Elige una carpeta' : 'Elige dónde buscar'}
          text={
            organize
              ? 'La simulación propone destinos dentro de una carpeta Organizado, en la ubicación elegida.'
              : 'Puedes añadir carpetas o elegir una unidad completa.'
          }
        />
        {roots.length > 0 && (
          <LocationList
            label="Ubicaciones de la herramienta"
            locations={roots}
            disabled={running}
            onRemove={(path) => changeRoots(roots.filter((item) => item !== path))}
          />
        )}
        <div className="panel-actions">
          <button type="button" className="button secondary" disabled={!host || running} onClick={pick}>
            <Icon name="plus" size={18} />
            {pick_text}
          </button>
          {kind === 'empty' ? (
            <span className="muted">Se revisan también las subcarpetas.</span>
          ) : (
            <label className="checkbox">
              <input
                type="checkbox"
                checked={recursive}
                disabled={running}
                onChange={(event) => set_recursive(event.target.checked)}
              />
              Incluir subcarpetas
            </label>
          )}
        </div>
        {!organize && drives.length > 0 && (
          <details className="drive-picker">
            <summary>
              <Icon name="drive" size={18} />
              Buscar en un disco completo
            </summary>
            <ul className="tool-drives">
              {drives.map((drive) => (
                <li key={drive.root}>
                  <button
                    type="button"
                    className="button secondary"
                    aria-pressed={roots.includes(drive.root)}
                    disabled={running}
                    onClick={() => toggle_drive(drive.root)}
                  >
                    <Icon name={roots.includes(drive.root) ? 'check' : 'drive'} size={16} />
                    {drive.root}
                  </button>
                </li>
              ))}
            </ul>
          </details>
        )}
        {notice !== '' && (
          <p className="notice" role="status">
            {notice}
          </p>
        )}
        {kind === 'large' && (
          <div className="tool-fields">
            <label className="field">
              Tamaño mínimo (MiB)
              <input
                type="number"
                min={0}
                step="any"
                value={minimum}
                disabled={running}
                onChange={(event) => {
                  set_minimum(event.target.value);
                  // Text the browser cannot read as a number reaches the page as an empty value.
                  set_minimum_unreadable(event.target.validity.badInput);
                }}
              />
            </label>
            <label className="field">
              Nombre contiene
              <input
                type="search"
                placeholder="Ej. copia"
                value={name}
                disabled={running}
                onChange={(event) => set_name(event.target.value)}
              />
            </label>
          </div>
        )}
        {organize && (
          <div className="tool-fields">
            <label className="field">
              Organizar por
              <select value={rule} disabled={running} onChange={(event) => set_rule(event.target.value as Rule)}>
                <option value="category">Tipo de archivo</option>
                <option value="extension">Extensión</option>
              </select>
            </label>
          </div>
        )}
      </section>
      <div className="review-bar">
        <span>
          <Icon name="lock" size={18} />
          {organize ? 'Modo simulación' : 'Búsqueda de solo lectura'}
        </span>
        <button type="button" className="button primary" disabled={!host || roots.length === 0 || running} onClick={start}>
          <Icon name={organize ? 'eye' : 'scan'} size={18} />
          {texts.action}
        </button>
      </div>
      {running && (
        <section className="panel tool-running" aria-label="Búsqueda en curso">
          <div className="tool-running__line">
            <div>
              <p role="status">
                <strong>{cancelling ? 'Cancelando…' : 'Revisando carpetas…'}</strong>
              </p>
              <p className="muted">{format_count(progress)} elementos examinados</p>
            </div>
            <button type="button" className="button secondary" disabled={cancelling} onClick={cancel}>
              Cancelar búsqueda
            </button>
          </div>
          <ProgressMeter label="Exploración de carpetas" stopped={cancelling} />
        </section>
      )}
      {error !== '' && (
        <p className="alert" role="alert">
          {error}
        </p>
      )}
      {report && scope && (
        <ReportPanel ref={report_ref} kind={kind} report={report} scope={scope} drives={drives} open={open_folder} />
      )}
    </div>
  );
}

