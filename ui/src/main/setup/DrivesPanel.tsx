// The mounted drives as toggle buttons: a pressed drive is among the chosen folders.
import type { CSSProperties } from 'react';
import { format_bytes, in_host } from '../../shared/brand';
import { add_locations } from '../components/folders';
import { Icon } from '../components/Icon';
import { MiddlePath } from '../components/PathText';
import type { DriveEntry, Frame } from '../frame/frame_state';

function DriveRow({ drive, pressed, onClick }: { drive: DriveEntry; pressed: boolean; onClick: () => void }) {
  const sized = drive.totalBytes !== null && drive.freeBytes !== null;
  const used = sized ? Math.max(0, drive.totalBytes! - drive.freeBytes!) : 0;
  const fill = sized && drive.totalBytes! > 0 ? Math.min(100, (100 * used) / drive.totalBytes!) : 0;
  return (
    <li>
      <button type="button" className="drive-row" aria-pressed={pressed} onClick={onClick}>
        <span className="drive-name">
          <strong>
            <MiddlePath path={drive.root} />
          </strong>
          <span className="muted">{drive.kind}</span>
        </span>
        <span className="drive-space">
          {sized ? (
            <>
              <span className="muted">
                {format_bytes(used)} usados · {format_bytes(drive.freeBytes!)} libres
              </span>
              <span className="meter" aria-hidden="true">
                <span style={{ '--meter-fill': `${fill}%` } as CSSProperties} />
              </span>
            </>
          ) : (
            <span className="muted">Capacidad sin consultar</span>
          )}
        </span>
        <Icon name={pressed ? 'check' : 'plus'} size={18} />
      </button>
    </li>
  );
}

export function DrivesPanel({ frame, onAdded }: { frame: Frame; onAdded: () => void }) {
  const host = in_host();
  const state = frame.drives_state;
  const toggle = (root: string): void => {
    if (frame.locations.includes(root)) {
      frame.set_locations((old) => old.filter((item) => item !== root));
      return;
    }
    frame.set_locations((old) => add_locations(old, [root]));
    requestAnimationFrame(onAdded);
  };
  let body;
  if (!host) body = <p className="muted">Abre el programa Brenza para ver tus unidades.</p>;
  else if (state === 'loading' || state === 'idle') body = <p className="muted">Consultando unidades…</p>;
  else if (state === 'error') body = <p className="muted">No se pudieron consultar las unidades. Puedes volver a intentarlo.</p>;
  else if (frame.drives.length === 0) body = <p className="muted">El sistema no ha devuelto unidades.</p>;
  else
    body = (
      <ul className="drive-rows">
        {frame.drives.map((drive) => (
          <DriveRow
            key={drive.root}
            drive={drive}
            pressed={frame.locations.includes(drive.root)}
            onClick={() => toggle(drive.root)}
          />
        ))}
      </ul>
    );
  return (
    <div className="drives-panel">
      <div className="panel-heading">
        <Icon name="drive" size={18} />
        <div>
          <h3>Unidades disponibles</h3>
          <p>Capacidad detectada por el sistema.</p>
        </div>
        <button
          type="button"
          className="icon-button"
          title="Actualizar unidades"
          aria-label="Actualizar unidades"
          disabled={!host || state === 'loading'}
          onClick={frame.load_drives}
        >
          <Icon name="refresh" size={18} />
        </button>
      </div>
      <div className="drive-list" aria-busy={state === 'loading'}>
        {body}
      </div>
    </div>
  );
}
