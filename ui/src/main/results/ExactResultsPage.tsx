// The groups of identical files of a finished exact analysis: two classes, five layouts, paging, the
// folders hidden from review, the preview and comparison dialog and the move dialog.
import { useEffect, useReducer, useRef, useState } from 'react';
import { invoke } from '../../shared/brand';
import { Icon } from '../components/Icon';
import { focus_lost, useNewRowsLanding, useRowLanding } from '../components/landing';
import { TextWithPaths } from '../components/PathText';
import { ReviewFoldersPanel } from '../components/ReviewFoldersPanel';
import { error_message } from '../errors';
import { format_count } from '../format';
import { CompareDialog, type Comparison } from './CompareDialog';
import { MoveDialog } from './MoveDialog';
import { ListPager } from './PagerButtons';
import { ResultGroupCard } from './ResultGroupCard';
import {
  group_pager,
  layouts,
  move_call,
  move_initial,
  move_reducer,
  type Destination,
  type Layout,
  type ResultFile,
  type ResultsPage,
  type ResultsScreenProps,
} from './results_model';
import './results.css';

export function ExactResultsPage({
  progress,
  onChanged,
  onOpenQuarantine,
}: ResultsScreenProps) {
  const id = progress.id;
  const [offset, set_offset] = useState(0);
  const [attention, set_attention] = useState(false);
  const [class_chosen, set_class_chosen] = useState(false);
  const [page, set_page] = useState<ResultsPage | null>(null);
  // Another page of groups is being read: the groups shown stay, and the pager waits.
  const [paging, set_paging] = useState(false);
  // The offset of the groups shown, which the pager counts from while another page is read.
  const [page_offset, set_page_offset] = useState(0);
  const [load_error, set_load_error] = useState('');
  const [reload_count, set_reload_count] = useState(0);
  const [layout, set_layout] = useState<Layout>('groups');
  const [comparison, set_comparison] = useState<Comparison | null>(null);
  const [move, dispatch] = useReducer(move_reducer, move_initial);
  const moving = useRef(false);
  const alive = useRef(true);
  const list_ref = useRef<HTMLDivElement>(null);
  // A moved file's row goes with the reload of the list: the focus waits on the list, then lands on the
  // same button of the next row.
  const landing = useRowLanding(list_ref, page !== null);
  // "Más grupos" and "Grupos anteriores" keep the focus while the page is read; it then lands on its first group.
  const new_page = useNewRowsLanding(list_ref, '.group-result', page);
  const section_ref = useRef<HTMLElement>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    set_load_error('');
    if (progress.groups === 0) {
      set_page(null);
      return;
    }
    let current = true;
    invoke<ResultsPage>('scan_results', { id, offset, attention }).then(
      (reply) => {
        if (!current) return;
        if (!class_chosen && !attention && reply.personal === 0 && reply.attention > 0) {
          set_attention(true);
          return;
        }
        set_page(reply);
        set_page_offset(offset);
        set_paging(false);
      },
      () => {
        if (!current) return;
        set_load_error('No se pudieron cargar los grupos del análisis.');
        set_paging(false);
      },
    );
    return () => {
      current = false;
    };
  }, [id, progress.groups, offset, attention, class_chosen, reload_count]);

  // The last group gone with a move, the list holds no control: the focus that waits on it goes to the
  // analysis's figures, which count what is left, and the next Tab goes on from there in the page (from the
  // emptied list it would leave the page for the window's first control).
  useEffect(() => {
    if (progress.groups !== 0 || move.success === '') return;
    const list = list_ref.current;
    if (!list || (document.activeElement !== list && !focus_lost())) return;
    section_ref.current?.closest('.scan-block')?.querySelector<HTMLElement>('.scan-status')?.focus();
  }, [progress.groups, move.success]);

  const choose_class = (next: boolean): void => {
    dispatch({ type: 'clear' });
    if (next !== attention) set_page(null);
    set_class_chosen(true);
    set_attention(next);
    set_offset(0);
  };

  const reload = (): void => {
    set_class_chosen(true);
    set_page(null);
    set_offset(0);
    set_reload_count((count) => count + 1);
  };

  const go_to = (next: number): void => {
    new_page.expect();
    set_paging(true);
    set_offset(next);
  };

  // A filter changed: the outcome of the last move goes with the list it was about.
  const filtered = (): void => {
    dispatch({ type: 'clear' });
    reload();
  };

  const open_move = (group: number, file: ResultFile, kept: ResultFile | null, destination: Destination): void =>
    dispatch({ type: 'open', target: { group, file, kept }, destination });

  const confirm_move = (): void => {
    const call = move_call(move, id);
    const target = move.target;
    if (!call || moving.current || move.busy) return;
    if (move.target?.file.warning && !move.acknowledged) return;
    moving.current = true;
    dispatch({ type: 'start' });
    invoke(call.command, call.args).then(
      () => {
        moving.current = false;
        if (!alive.current) return;
        if (target) landing.remember(target.file.path, move.destination);
        dispatch({ type: 'done' });
        reload();
        onChanged();
      },
      (error: unknown) => {
        moving.current = false;
        if (alive.current) dispatch({ type: 'failed', error: error_message(error) });
      },
    );
  };

  const counted = page !== null && page.personal + page.attention > 0;
  // The groups are being read again (after a move, for one): "Ver grupos" waits in its place.
  const waiting = progress.groups > 0 && page === null && load_error === '';
  const pager = page ? group_pager(page_offset, page.groups.length, page.total) : null;

  return (
    <section className="exact-results" aria-labelledby="exact-results-title" ref={section_ref}>
      <div className="results-title">
        <h2 id="exact-results-title">{progress.possibleOnly ? 'Coincidencias posibles' : 'Duplicados exactos'}</h2>
        <button
          type="button"
          className="button secondary"
          disabled={!counted && !waiting}
          aria-disabled={waiting || undefined}
          onClick={() => {
            if (!counted) return;
            const list = list_ref.current;
            if (!list) return;
            list.focus({ preventScroll: true });
            list.scrollIntoView({ block: 'start' });
          }}
        >
          Ver grupos <Icon name="arrow" size={17} />
        </button>
      </div>
      <p className="muted results-hint">
        {progress.possibleOnly
          ? 'Las muestras coinciden. Para enviar un archivo a la Papelera, Tarvik Brenza lo compara byte a byte con otra copia.'
          : 'Cada grupo reúne archivos con el mismo contenido. Empieza por los archivos personales y revisa la ruta antes de usar la Papelera.'}
      </p>
      {progress.stage === 'cancelled' && (
        <p className="notice">Resultados parciales. Se muestran los grupos que completaron la etapa de verificación.</p>
      )}
      {move.success !== '' && (
        <div className="recycle-success" role="status">
          <Icon name="check" size={18} />
          <span>
            <TextWithPaths text={move.success} />
          </span>
          {move.success_destination === 'quarantine' && (
            <button type="button" className="button secondary" onClick={onOpenQuarantine}>
              Ver cuarentena
            </button>
          )}
        </div>
      )}
      {move.refusal !== '' && !move.open && (
        <p className="alert page-outcome" role="status">
          <TextWithPaths text={move.refusal} />
        </p>
      )}
      {progress.groups > 0 && <ReviewFoldersPanel id={id} onChange={filtered} />}
      <div className="result-list" ref={list_ref} tabIndex={-1}>
        {progress.groups > 0 ? (
          <div className="result-categories" role="group" aria-label="Categorías de resultados">
            <button
              type="button"
              className="result-category"
              aria-pressed={!attention}
              onClick={() => choose_class(false)}
            >
              <Icon name="folder" />
              <span>
                <strong>Archivos personales</strong>
                <span>Documentos, fotos y otros archivos de uso habitual.</span>
              </span>
              {page && <span className="count">{format_count(page.personal)}</span>}
            </button>
            <button
              type="button"
              className="result-category attention"
              aria-pressed={attention}
              onClick={() => choose_class(true)}
            >
              <Icon name="warning" />
              <span>
                <strong>Requieren atención</strong>
                <span>Grupos con componentes, configuraciones o tipos desconocidos.</span>
              </span>
              {page && <span className="count">{format_count(page.attention)}</span>}
            </button>
          </div>
        ) : (
          <p className="panel empty-text">
            {move.success !== ''
              ? 'Ya no quedan grupos en este análisis.'
              : progress.stage === 'completed'
                ? 'No se encontraron grupos con estas ubicaciones y filtros.'
                : 'El análisis se detuvo antes de confirmar grupos.'}
          </p>
        )}
        {load_error !== '' && (
          <div className="alert" role="alert">
            <span>{load_error}</span>
            <button type="button" className="button secondary" onClick={() => set_reload_count((count) => count + 1)}>
              Reintentar
            </button>
          </div>
        )}
        {progress.groups > 0 && page === null && load_error === '' && (
          <p className="muted" role="status">
            Cargando grupos…
          </p>
        )}
        {page && page.total > 0 && (
          <div className="results-layout">
            <label className="field">
              Vista de resultados
              <select value={layout} onChange={(event) => set_layout(event.target.value as Layout)}>
                {layouts.map((choice) => (
                  <option key={choice.value} value={choice.value}>
                    {choice.label}
                  </option>
                ))}
              </select>
            </label>
            {layout === 'folders' && <p className="muted">Las ubicaciones se agrupan dentro de cada conjunto de copias.</p>}
          </div>
        )}
        {page && page.total === 0 && progress.groups > 0 && (
          <p className="panel empty-text">
            {counted
              ? 'No hay grupos en esta categoría.'
              : 'Las carpetas excluidas ocultan todos los grupos. Vuelve a incluir una carpeta para verlos.'}
          </p>
        )}
        {page?.groups.map((group) => (
          <ResultGroupCard
            key={`${group.index}-${group.copies}-${reload_count}`}
            group={group}
            id={id}
            possibleOnly={progress.possibleOnly}
            layout={layout}
            onPreview={(g, files) => {
              dispatch({ type: 'clear' });
              set_comparison({ group: g.index, bytes: g.bytes, files });
            }}
            onRecycle={(g, file) => open_move(g.index, file, null, 'recycle')}
            onQuarantine={(g, file) => open_move(g.index, file, null, 'quarantine')}
          />
        ))}
        {pager && (
          <ListPager
            pager={pager}
            labels={['Grupos anteriores', 'Más grupos']}
            offset={page_offset}
            waiting={paging}
            onOffset={go_to}
          />
        )}
      </div>
      {comparison && (
        <CompareDialog
          id={id}
          selection={comparison}
          close={() => set_comparison(null)}
          onReview={(group, file, kept) => open_move(group, file, kept, 'recycle')}
        />
      )}
      <MoveDialog state={move} dispatch={dispatch} onConfirm={confirm_move} fallback={() => list_ref.current} />
    </section>
  );
}
