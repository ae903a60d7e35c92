// The confirmation of a restore; after a name clash it offers a second attempt under another name.
import { useId, useRef } from 'react';
import { useFocusAfterWork, useModalDialog } from '../components/modal';
import { no_free_name, type QuarantineItem } from './items';
import { PathText } from '../components/PathText';

export function RestoreDialog({
  target,
  conflict,
  restoring,
  error,
  onCancel,
  onConfirm,
}: {
  target: QuarantineItem | null;
  conflict: string;
  restoring: boolean;
  error: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const cancel_ref = useRef<HTMLButtonElement>(null);
  const confirm_ref = useRef<HTMLButtonElement>(null);
  const title_id = useId();
  const open = target !== null;

  // With every other name taken, the dialog offers to try again once the user has freed the name.
  const no_name_left = conflict !== '' && error === no_free_name;
  // A closing by the browser while the dialog was drawn restoring has it shown again with what the restore
  // ended with (the taken name, or the refusal) and the focus on the button that restores.
  useModalDialog(ref, open, {
    first: conflict !== '' || error !== '' ? confirm_ref : cancel_ref,
    busy: restoring,
    onClosedByBrowser: onCancel,
  });
  // A name found taken keeps the dialog open: the focus goes to the button that restores under another name.
  useFocusAfterWork(ref, restoring, confirm_ref);

  const action = restoring
    ? 'Restaurando…'
    : no_name_left
      ? 'Volver a intentarlo'
      : conflict !== ''
        ? 'Restaurar con otro nombre'
        : 'Confirmar restauración';

  return (
    <dialog
      ref={ref}
      className="dialog restore-dialog"
      aria-labelledby={title_id}
      onCancel={(event) => {
        event.preventDefault();
        if (!restoring) onCancel();
      }}
    >
      <h2 id={title_id}>Restaurar archivo</h2>
      {target && (
        <>
          <p>Se devolverá el archivo a su ubicación original.</p>
          <p className="restore-path">
            <PathText path={target.original} />
          </p>
        </>
      )}
      {conflict !== '' && (
        <div className="alert restore-conflict" role="alert">
          <p>
            <strong>Ya existe un archivo con ese nombre.</strong>
          </p>
          {!no_name_left && <p>Puedes conservar ambos y restaurar el de cuarentena con otro nombre en la misma carpeta.</p>}
        </div>
      )}
      {error !== '' && (
        <div className="alert" role="alert">
          <p>{error}</p>
          {no_name_left && (
            <p>
              Cambia el nombre del archivo que ocupa su lugar o muévelo a otra carpeta, y vuelve a intentarlo.
            </p>
          )}
        </div>
      )}
      <div className="dialog-actions">
        <button ref={cancel_ref} type="button" className="button secondary" disabled={restoring} onClick={onCancel}>
          Cancelar
        </button>
        <button ref={confirm_ref} type="button" className="button primary" disabled={restoring || !target} onClick={onConfirm}>
          {action}
        </button>
      </div>
    </dialog>
  );
}
