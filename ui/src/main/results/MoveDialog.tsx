// The confirmation that sends one copy to the trash or to the quarantine, with the risk acknowledgement
// for a file with a warning. The host repeats every check; this dialog only prevents the obvious refusals.
import { useId, useRef, type Dispatch } from 'react';
import { Icon } from '../components/Icon';
import { useFocusAfterWork, useModalDialog } from '../components/modal';
import { FileName } from '../components/FileName';
import { file_name_of } from '../components/folders';
import { can_confirm, type MoveAction, type MoveState } from './results_model';
import { PathText } from '../components/PathText';

export function MoveDialog({
  state,
  dispatch,
  onConfirm,
  fallback,
}: {
  state: MoveState;
  dispatch: Dispatch<MoveAction>;
  onConfirm: () => void;
  /** Where the focus goes when the control that opened the dialog has gone (its row was moved away). */
  fallback?: () => HTMLElement | null;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const cancel_ref = useRef<HTMLButtonElement>(null);
  const confirm_ref = useRef<HTMLButtonElement>(null);
  const title_id = useId();
  const warning_id = useId();
  const { target, destination, busy } = state;
  const quarantine = destination === 'quarantine';

  // A closing by the browser while the dialog was drawn busy has it shown again with what the work ended
  // with, and the focus on the button that moves the copy when that was a refusal.
  useModalDialog(ref, state.open, {
    first: state.error !== '' ? confirm_ref : cancel_ref,
    fallback,
    busy,
    onClosedByBrowser: () => dispatch({ type: 'close' }),
  });
  // A refused move keeps the dialog open: the focus goes back to its button.
  useFocusAfterWork(ref, busy, confirm_ref);

  return (
    <dialog
      ref={ref}
      className="dialog move-dialog"
      aria-labelledby={title_id}
      onCancel={(event) => {
        event.preventDefault();
        if (!busy) dispatch({ type: 'close' });
      }}
    >
      <h2 id={title_id}>{quarantine ? 'Mover a cuarentena' : 'Enviar a la Papelera'}</h2>
      {target && (
        <div className="move-body">
          <p className="recycle-path">
            <strong>
              <FileName name={file_name_of(target.file.path)} />
            </strong>
            <PathText path={target.file.path} />
          </p>
          {target.kept ? (
            <p>
              Se conservará <strong>{target.kept.path}</strong>. Brenza comprobará de nuevo que las dos copias son
              idénticas.
            </p>
          ) : (
            <p>Se comprobará que queda otra copia idéntica antes de mover este archivo.</p>
          )}
          <fieldset className="move-destinations" disabled={busy}>
            <legend>Destino del archivo</legend>
            <label>
              <input
                type="radio"
                name={`${title_id}-destination`}
                checked={!quarantine}
                onChange={() => dispatch({ type: 'destination', destination: 'recycle' })}
              />
              Papelera
            </label>
            <label>
              <input
                type="radio"
                name={`${title_id}-destination`}
                checked={quarantine}
                onChange={() => dispatch({ type: 'destination', destination: 'quarantine' })}
              />
              Cuarentena de Tarvik Brenza
            </label>
          </fieldset>
          {quarantine && (
            <p className="muted">
              Podrás restaurarlo desde Cuarentena. El archivo seguirá ocupando espacio en este disco.
            </p>
          )}
          {target.file.warning && (
            <div className="recycle-warning" id={warning_id}>
              <p>
                <Icon name="warning" size={18} />{' '}
                <strong>Quitar este archivo puede impedir que una aplicación funcione.</strong>
              </p>
              <p>{target.file.warning} Una copia idéntica en otra carpeta puede no servirle a la aplicación.</p>
              <label className="checkbox">
                <input
                  type="checkbox"
                  checked={state.acknowledged}
                  disabled={busy}
                  onChange={(event) => dispatch({ type: 'acknowledge', value: event.target.checked })}
                />
                Entiendo el riesgo y quiero continuar
              </label>
            </div>
          )}
          {state.error !== '' && (
            <p className="alert" role="alert">
              {state.error}
            </p>
          )}
        </div>
      )}
      <div className="dialog-actions">
        <button
          ref={cancel_ref}
          type="button"
          className="button secondary"
          disabled={busy}
          onClick={() => dispatch({ type: 'close' })}
        >
          Cancelar
        </button>
        <button ref={confirm_ref} type="button" className="button primary" disabled={!can_confirm(state)} onClick={onConfirm}>
          <Icon name={quarantine ? 'lock' : 'trash'} size={17} />
          {busy ? 'Comprobando copia…' : quarantine ? 'Mover a cuarentena' : 'Enviar a la Papelera'}
        </button>
      </div>
    </dialog>
  );
}
