// What the quarantine holds, read from the host on every visit, and the way back for each file.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { format_bytes, in_host, invoke } from '../../shared/brand';
import { error_message } from '../errors';
import { format_date_time } from '../format';
import { file_name_of } from '../components/folders';
import { Icon } from '../components/Icon';
import { held_heading, no_free_name, restore_outcome, total_held, type QuarantineItem, type RestoreResult } from './items';
import { RestoreDialog } from './RestoreDialog';
import './quarantine.css';
import { FileName } from '../components/FileName';
import { PathText, TextWithPaths } from '../components/PathText';
import { useRowLanding } from '../components/landing';

export function QuarantinePage() {
  const host = in_host();
  const heading_id = useId();
  const [items, set_items] = useState<QuarantineItem[]>([]);
  const [loading, set_loading] = useState(host);
  const [error, set_error] = useState('');
  const [success, set_success] = useState('');
  const [target, set_target] = useState<QuarantineItem | null>(null);
  const [conflict, set_conflict] = useState('');
  const [restoring, set_restoring] = useState(false);
  const [dialog_error, set_dialog_error] = useState('');
  // What a restore ended with when its dialog was closed (by the user or the browser) before the file came
  // back: it stays in the page until the next restore is opened.
  const [outcome, set_outcome] = useState('');
  const alive = useRef(true);
  const request = useRef(0);
  const busy = useRef(false);
  const list_ref = useRef<HTMLUListElement>(null);
  const heading_ref = useRef<HTMLHeadingElement>(null);
  // A restored file leaves the list: the focus lands on the next file's "Restaurar", on the list when it was
  // the last, and on the heading that counts what is left when the list has emptied.
  const landing = useRowLanding(list_ref, true, () => heading_ref.current);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(() => {
    if (!in_host()) return;
    const mine = ++request.current;
    set_loading(true);
    set_error('');
    invoke<QuarantineItem[]>('list_quarantine').then(
      (reply) => {
        if (!alive.current || request.current !== mine) return;
        set_items(reply);
        set_loading(false);
      },
      (failure: unknown) => {
        if (!alive.current || request.current !== mine) return;
        set_error(error_message(failure));
        set_loading(false);
      },
    );
  }, []);

  useEffect(() => load(), [load]);

  const open_dialog = (item: QuarantineItem): void => {
    set_target(item);
    set_conflict('');
    set_dialog_error('');
    set_success('');
    set_outcome('');
  };

  const confirm = (): void => {
    if (!target || busy.current) return;
    busy.current = true;
    set_restoring(true);
    set_dialog_error('');
    const item = target;
    // With every other name taken, a new try asks for the former name again: the user may have freed it.
    const alternate = conflict !== '' && dialog_error !== no_free_name;
    invoke<RestoreResult>('restore_quarantine', { id: item.id, alternate }).then(
      (result) => {
        if (!alive.current) return;
        if (result.status === 'conflict') {
          set_conflict(result.path);
        } else {
          landing.remember(String(item.id), 'restore');
          busy.current = false;
          set_restoring(false);
          set_target(null);
          set_items((old) => old.filter((entry) => entry.id !== item.id));
          set_success('Archivo restaurado en ' + result.path);
          load();
        }
      },
      (failure: unknown) => {
        if (alive.current) set_dialog_error(error_message(failure));
      },
    ).finally(() => {
      busy.current = false;
      if (alive.current) set_restoring(false);
    });
  };

  return (
    <section className="quarantine-page" aria-label="Archivos en cuarentena">
      <div className="panel quarantine-summary">
        <span className="panel-icon">
          <Icon name="lock" />
        </span>
        <div>
          <h2 id={heading_id} ref={heading_ref} tabIndex={-1}>
            {held_heading(items.length)}
          </h2>
          <p className="muted">Se conservan en el disco de origen hasta que los restaures. Moverlos aquí no libera espacio.</p>
          <p className="quarantine-total">
            <strong>{format_bytes(total_held(items))} en cuarentena</strong>
          </p>
        </div>
        <button
          type="button"
          className="icon-button"
          aria-label="Actualizar cuarentena"
          title="Actualizar"
          disabled={!host}
          aria-disabled={loading || undefined}
          onClick={() => {
            if (loading) return;
            // The status line goes with the list it was about.
            set_success('');
            set_outcome('');
            load();
          }}
        >
          <Icon name="refresh" size={18} />
        </button>
      </div>
      {outcome !== '' && (
        <p className="alert page-outcome" role="status">
          <TextWithPaths text={outcome} />
        </p>
      )}
      {success !== '' && (
        <p className="notice quarantine-success" role="status">
          <TextWithPaths text={success} />.
        </p>
      )}
      {error !== '' && (
        <p className="alert" role="alert">
          {error}
        </p>
      )}
      {loading ? (
        <p className="empty-text" role="status">
          Cargando archivos guardados…
        </p>
      ) : (
        error === '' &&
        items.length === 0 && (
          <div className="panel quarantine-empty">
            <Icon name="folder" size={26} />
            <h3>La cuarentena está vacía</h3>
            <p className="muted">Desde los resultados puedes mover aquí una copia y restaurarla más adelante.</p>
          </div>
        )
      )}
      {items.length > 0 && (
        <ul className="quarantine-list" aria-labelledby={heading_id} ref={list_ref} tabIndex={-1}>
          {items.map((item) => {
            const name = file_name_of(item.original);
            return (
              <li key={item.id} className="panel quarantine-item" data-row={item.id}>
                <div className="quarantine-item__head">
                  <Icon name="copy" size={20} />
                  <div>
                    <h3>
                      <FileName name={name} />
                    </h3>
                    <p className="muted">
                      {format_bytes(item.size)} · {format_date_time(item.moved)}
                    </p>
                  </div>
                  <button
                    type="button"
                    className="button secondary"
                    disabled={restoring || !item.available}
                    onClick={() => open_dialog(item)}
                    aria-label={'Restaurar ' + name}
                    data-action="restore"
                  >
                    <Icon name="history" size={18} />
                    Restaurar
                  </button>
                </div>
                <dl className="quarantine-paths">
                  <div>
                    <dt>Origen</dt>
                    <dd>
                      <PathText path={item.original} />
                    </dd>
                  </div>
                  <div>
                    <dt>Guardado en</dt>
                    <dd>
                      <PathText path={item.stored} />
                    </dd>
                  </div>
                </dl>
                {!item.available && (
                  <p className="notice">El archivo guardado no está disponible. Revisa que su unidad esté conectada.</p>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <RestoreDialog
        target={target}
        conflict={conflict}
        restoring={restoring}
        error={dialog_error}
        onCancel={() => {
          if (busy.current) return;
          if (target) set_outcome(restore_outcome(target.original, conflict, dialog_error));
          set_target(null);
        }}
        onConfirm={confirm}
      />
    </section>
  );
}
