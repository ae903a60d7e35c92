// The exact search's options: mode, combinable filters and performance.
import { useEffect, useId, useRef, type ChangeEvent } from 'react';
import { PanelHeading } from '../components/PanelHeading';
import type { Frame } from '../frame/frame_state';
import { mode_choices, mode_title, type Category, type ScanForm } from './options';

type TextKey = 'extensions' | 'name' | 'folder' | 'unit' | 'minMib' | 'maxMib' | 'createdFrom' | 'createdTo'
  | 'modifiedFrom' | 'modifiedTo' | 'minCopies';

const filter_fields: { key: TextKey; label: string; type: 'text' | 'number' | 'date'; placeholder?: string }[] = [
  { key: 'extensions', label: 'Extensiones', type: 'text', placeholder: 'jpg, png, pdf' },
  { key: 'name', label: 'Nombre contiene', type: 'text', placeholder: 'Ej. factura' },
  { key: 'folder', label: 'Ruta de carpeta contiene', type: 'text', placeholder: 'Ej. Descargas' },
  { key: 'unit', label: 'Unidad', type: 'text', placeholder: 'Ej. /media/usb' },
  { key: 'minMib', label: 'Tamaño mínimo (MiB)', type: 'number', placeholder: 'Sin mínimo' },
  { key: 'maxMib', label: 'Tamaño máximo (MiB)', type: 'number', placeholder: 'Sin máximo' },
  { key: 'createdFrom', label: 'Creación desde', type: 'date' },
  { key: 'createdTo', label: 'Creación hasta', type: 'date' },
  { key: 'modifiedFrom', label: 'Modificación desde', type: 'date' },
  { key: 'modifiedTo', label: 'Modificación hasta', type: 'date' },
  { key: 'minCopies', label: 'Copias por grupo (mínimo)', type: 'number', placeholder: '2' },
];

const categories: { value: Category; label: string }[] = [
  { value: '', label: 'Todos' },
  { value: 'image', label: 'Imágenes' },
  { value: 'video', label: 'Vídeos' },
  { value: 'audio', label: 'Audio' },
  { value: 'document', label: 'Documentos' },
  { value: 'archive', label: 'Comprimidos' },
  { value: 'other', label: 'Otros' },
];

/** What marks a field the setup error concerns: invalid, and described by the error. */
function invalid_marks(invalid: readonly (keyof ScanForm)[], key: keyof ScanForm, error_id: string) {
  return invalid.includes(key) ? { 'aria-invalid': true, 'aria-describedby': error_id } : {};
}

export function AdvancedOptions({
  frame,
  invalid = [],
  error_id = '',
}: {
  frame: Frame;
  /** The fields the setup error concerns. */
  invalid?: readonly (keyof ScanForm)[];
  /** The element of the setup error. */
  error_id?: string;
}) {
  const form = frame.form;
  const id = useId();
  const panel_ref = useRef<HTMLDetailsElement>(null);
  const filters_ref = useRef<HTMLDetailsElement>(null);
  const set = <K extends keyof ScanForm>(key: K, value: ScanForm[K]): void => frame.set_form((f) => ({ ...f, [key]: value }));
  const text = (key: TextKey) => (event: ChangeEvent<HTMLInputElement>) => set(key, event.target.value);

  // A refused field must be seen: open the sections that hold it.
  useEffect(() => {
    if (invalid.length === 0) return;
    if (panel_ref.current) panel_ref.current.open = true;
    if (filters_ref.current && invalid.some((key) => filter_fields.some((field) => field.key === key))) {
      filters_ref.current.open = true;
    }
  }, [invalid]);

  return (
    <details ref={panel_ref} className="panel advanced-panel">
      <summary>
        Opciones avanzadas · {mode_title(form.mode)}
        {form.mode === 'standard' && ' · recomendado'}
      </summary>
      <div className="advanced-body">
        <PanelHeading icon="scan" id={`${id}-mode`} title="Modo de análisis" text="Elige cuánto debe comprobar Tarvik Brenza." />
        <div className="scan-modes" role="radiogroup" aria-labelledby={`${id}-mode`}>
          {mode_choices.map((choice) => (
            <label className="mode-option" key={choice.mode}>
              <input
                type="radio"
                name={`${id}-mode`}
                value={choice.mode}
                checked={form.mode === choice.mode}
                onChange={() => set('mode', choice.mode)}
              />
              <span>
                <strong>{choice.title}</strong>
                <span className="mode-note">{choice.detail}</span>
              </span>
            </label>
          ))}
        </div>
        {form.mode === 'custom' && (
          <div className="custom-mode">
            <label className="field">
              Muestra por fragmento (KiB)
              <input
                type="number"
                min={4}
                max={128}
                value={form.sampleKib}
                onChange={(e) => set('sampleKib', e.target.value)}
                {...invalid_marks(invalid, 'sampleKib', error_id)}
              />
            </label>
            <label className="checkbox">
              <input type="checkbox" checked={form.verifyBytes} onChange={(e) => set('verifyBytes', e.target.checked)} /> Comparar
              byte a byte después del SHA-256
            </label>
          </div>
        )}
        <details ref={filters_ref} className="filter-details">
          <summary>Filtros combinables</summary>
          <p className="muted">Los filtros se aplican a cada archivo antes de formar los grupos. El tipo se estima por extensión.</p>
          <div className="filter-grid">
            <label className="field">
              Tipo de archivo
              <select value={form.category} onChange={(e) => set('category', e.target.value as Category)}>
                {categories.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
            {filter_fields.map((field) => (
              <label className="field" key={field.key}>
                {field.label}
                <input
                  type={field.type}
                  value={form[field.key]}
                  placeholder={field.placeholder}
                  min={field.type === 'number' ? (field.key === 'minCopies' ? 2 : 0) : undefined}
                  max={field.key === 'minCopies' ? 1_000_000 : undefined}
                  step={field.type === 'number' ? (field.key === 'minCopies' ? 1 : 'any') : undefined}
                  data-empty={field.type === 'date' && form[field.key] === '' ? 'true' : undefined}
                  onChange={text(field.key)}
                  {...invalid_marks(invalid, field.key, error_id)}
                />
              </label>
            ))}
          </div>
          <div className="filter-flags">
            <label className="checkbox">
              <input type="checkbox" checked={form.hidden} onChange={(e) => set('hidden', e.target.checked)} /> Incluir archivos y
              carpetas ocultos
            </label>
            <label className="checkbox">
              <input type="checkbox" checked={form.system} onChange={(e) => set('system', e.target.checked)} /> Incluir elementos de
              sistema fuera de zonas protegidas
            </label>
          </div>
        </details>
        <details className="filter-details">
          <summary>Rendimiento</summary>
          <p className="muted">
            El motor usa un trabajador. El presupuesto estima la memoria del índice y no incluye el sistema ni la interfaz.
          </p>
          <div className="filter-grid">
            <label className="field">
              Presupuesto del índice
              <select value={form.indexLimitMib} onChange={(e) => set('indexLimitMib', Number(e.target.value))}>
                {[128, 256, 512, 1024].map((n) => (
                  <option key={n} value={n}>
                    {n} MiB
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              Actividad del trabajador
              <select
                value={form.cpuPercent}
                onChange={(e) => set('cpuPercent', Number(e.target.value) as ScanForm['cpuPercent'])}
              >
                {[25, 50, 75, 100].map((n) => (
                  <option key={n} value={n}>
                    {n} %
                  </option>
                ))}
              </select>
            </label>
          </div>
        </details>
      </div>
    </details>
  );
}
