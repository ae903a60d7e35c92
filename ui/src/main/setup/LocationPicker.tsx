// The chosen folders: the list, the drop zone, the folder picker, subfolders and the drives.
import { useId, type RefObject } from 'react';
import { in_host, open_folder_dialog } from '../../shared/brand';
import { add_locations } from '../components/folders';
import { Icon } from '../components/Icon';
import { LocationList } from '../components/LocationList';
import { PanelHeading } from '../components/PanelHeading';
import type { Frame } from '../frame/frame_state';
import { DrivesPanel } from './DrivesPanel';

export const picker_title = 'Elige las carpetas que quieres analizar';

export function LocationPicker({
  frame,
  onDriveAdded,
  add_ref,
}: {
  frame: Frame;
  onDriveAdded: () => void;
  add_ref?: RefObject<HTMLButtonElement | null>;
}) {
  const heading_id = useId();
  const host = in_host();

  const pick = (): void => {
    frame.set_scan_notice('');
    open_folder_dialog(Object.freeze({ title: picker_title, multiple: true })).then(
      (chosen) => {
        if (chosen) frame.set_locations((old) => add_locations(old, chosen));
      },
      () => frame.set_scan_notice('No se pudo abrir el selector del sistema.'),
    );
  };

  return (
    <section className="location-picker" aria-labelledby={heading_id}>
      <PanelHeading
        icon="folder"
        id={heading_id}
        title="Elige dónde buscar"
        text="Prueba con Descargas, Documentos o cualquier carpeta que quieras revisar."
      >
        <span className="count">{frame.locations.length}</span>
      </PanelHeading>
      {frame.locations.length > 0 ? (
        <LocationList
          label="Ubicaciones seleccionadas"
          locations={frame.locations}
          onRemove={(path) => frame.set_locations((old) => old.filter((item) => item !== path))}
        />
      ) : (
        <div className={frame.dragging ? 'dropzone drop-active' : 'dropzone'}>
          <Icon name="folder" size={26} />
          <strong>Todavía no has elegido una carpeta</strong>
          <span className="muted">Usa el botón de abajo o arrástrala aquí desde el gestor de archivos.</span>
        </div>
      )}
      <div className="panel-actions">
        <button ref={add_ref} type="button" className="button primary" disabled={!host} onClick={pick}>
          <Icon name="plus" size={18} />
          Añadir carpetas
        </button>
        <label className="checkbox">
          <input type="checkbox" checked={frame.recursive} onChange={(event) => frame.set_recursive(event.target.checked)} />
          Incluir subcarpetas
        </label>
      </div>
      <details className="drive-picker">
        <summary>
          <Icon name="drive" size={18} />
          Buscar en un disco completo
        </summary>
        <p className="muted">Selecciona una unidad y revisa las carpetas incluidas.</p>
        <DrivesPanel frame={frame} onAdded={onDriveAdded} />
      </details>
      {frame.scan_notice !== '' && (
        <p className="notice" role="status">
          {frame.scan_notice}
        </p>
      )}
    </section>
  );
}
