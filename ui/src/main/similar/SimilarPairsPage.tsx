// The pairs of a finished similarity analysis (photos, videos or audios): two classes, 20 pairs a request,
// the folders hidden from review, and the comparison dialog of the open pair, from which one file of the
// pair can go to the quarantine.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../shared/brand';
import { Icon } from '../components/Icon';
import { FileName } from '../components/FileName';
import { file_name_of } from '../components/folders';
import { useRowLanding } from '../components/landing';
import { PathText, TextWithPaths } from '../components/PathText';
import { parent_of } from '../components/paths';
import { ReviewFoldersPanel } from '../components/ReviewFoldersPanel';
import { error_message } from '../errors';
import { format_count } from '../format';
import { ListPager } from '../results/PagerButtons';
import {
  group_pager,
  groups_per_page,
  success_text,
  type ResultFile,
  type ResultGroup,
  type ResultsPage,
  type ResultsScreenProps,
} from '../results/results_model';
import { MediaCompareDialog } from './MediaCompareDialog';
import { PhotoCompareDialog } from './PhotoCompareDialog';
import { pair_file_line, pair_words, step_back } from './similar_model';
import '../results/results.css';
import './similar.css';

export function SimilarPairsPage({
  progress,
  onChanged,
  onOpenQuarantine,
}: ResultsScreenProps) {
  const id = progress.id;
  const media_kind = progress.mediaKind;
  const words = pair_words(media_kind);
  const [page, set_page] = useState<ResultsPage | null>(null);
  const [attention, set_attention] = useState(false);
  const [offset, set_offset] = useState(0);
  const [reload_count, set_reload_count] = useState(0);
  const [open, set_open] = useState<ResultGroup | null>(null);
  const [error, set_error] = useState('');
  // The status line: the outcome of the last move (its success, or the refusal of a comparison closed after
  // it), naming its file. It holds one and goes at the next action on the page: a filter, a class, a page,
  // another pair opened.
  const [outcome, set_outcome] = useState<{ moved: boolean; text: string } | null>(null);
  const list_ref = useRef<HTMLDivElement>(null);
  // The pair whose file was moved leaves the list when it is read again: the focus lands on the next pair's
  // comparison, or on the list when it was the last.
  const landing = useRowLanding(list_ref, page !== null);

  useEffect(() => {
    set_page(null);
    set_error('');
    let current = true;
    invoke<ResultsPage>('scan_results', { id, offset, attention }).then(
      (reply) => {
        if (!current) return;
        const back = step_back(offset, reply.total);
        if (back !== null) set_offset(back);
        else set_page(reply);
      },
      (failure: unknown) => {
        if (current) set_error(error_message(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [id, offset, attention, reload_count]);

  const reload = (): void => {
    set_outcome(null);
    set_offset(0);
    set_reload_count((count) => count + 1);
  };

  const choose_class = (next: boolean): void => {
    set_outcome(null);
    set_attention(next);
    set_offset(0);
  };

  const moved = (file: ResultFile): void => {
    if (open) landing.remember(String(open.index), 'compare');
    set_open(null);
    // The pair's row goes with the list at once: the closing dialog gives the focus to the list, where it
    // waits while the list is read again.
    set_page(null);
    set_outcome({ moved: true, text: success_text(file, 'quarantine') });
    set_reload_count((count) => count + 1);
    onChanged();
  };

  const closed = (refused: string): void => {
    set_open(null);
    set_outcome(refused === '' ? null : { moved: false, text: refused });
  };
  const list = (): HTMLElement | null => list_ref.current;

  // While the list is read again, the classes keep their place with the counts last read: the focus that
  // waits on the list goes on to them.
  const last_counts = useRef<ResultsPage | null>(null);
  if (page) last_counts.current = page;
  const counts = page ?? last_counts.current;

  const pager = page
    ? group_pager(offset, Math.max(0, Math.min(groups_per_page, page.total - offset)), page.total)
    : null;
  const kind_icon = media_kind ?? 'image';

  return (
    <section className="similar-pairs" aria-labelledby="similar-pairs-title">
      <h2 id="similar-pairs-title">Parejas para comparar</h2>
      <p className="muted results-hint">
        El porcentaje indica la {words.measure} estimada. Abre cada pareja para revisar los {words.review} y elegir
        cuál conservar.
      </p>
      {progress.photoLimit && (
        <p className="notice">
          Se alcanzó el límite de comparaciones. Puedes buscar en menos carpetas para revisar más parejas de una zona
          concreta.
        </p>
      )}
      {outcome?.moved && (
        <div className="recycle-success" role="status">
          <Icon name="check" size={18} />
          <span>
            <TextWithPaths text={outcome.text} />
          </span>
          <button type="button" className="button secondary" onClick={onOpenQuarantine}>
            Ver cuarentena
          </button>
        </div>
      )}
      {outcome && !outcome.moved && open === null && (
        <p className="alert page-outcome" role="status">
          <TextWithPaths text={outcome.text} />
        </p>
      )}
      {error !== '' && (
        <p className="alert" role="alert">
          {error}
        </p>
      )}
      <ReviewFoldersPanel
        id={id}
        onChange={reload}
        title="Filtrar por carpetas"
        description={`Desmarca una carpeta para ocultar las parejas que contienen ${words.noun} de esa rama. Vuelve a marcarla para mostrarlas de nuevo.`}
      />
      {/* The list stays while it is read again: the focus waits on it after a move. */}
      <div className="pair-list" ref={list_ref} tabIndex={-1}>
        {counts && (
          <div className="pair-classes" role="group" aria-label="Tipo de resultado">
            <button
              type="button"
              className={attention ? 'button secondary' : 'button primary'}
              aria-pressed={!attention}
              onClick={() => choose_class(false)}
            >
              {words.personal} · {format_count(counts.personal)}
            </button>
            <button
              type="button"
              className={attention ? 'button primary' : 'button secondary'}
              aria-pressed={attention}
              onClick={() => choose_class(true)}
            >
              Requieren atención · {format_count(counts.attention)}
            </button>
          </div>
        )}
        {page &&
          (page.groups.length === 0 ? (
            <p className="panel empty-text">No hay parejas para revisar en esta categoría.</p>
          ) : (
            page.groups.map((pair) => (
              <article key={pair.index} className="pair-card" data-row={pair.index}>
                <span className="tag">
                  {pair.similarity ?? 0}% de {words.measure}
                </span>
                <div className="pair-files">
                  {pair.files.map((file) => (
                    <div key={file.id} className="pair-file">
                      {/* The whole name, broken at its separators, and its folder: two pairs of look-alike
                          names, or the two files of one pair, are told apart at a glance. */}
                      <strong>
                        <FileName name={file_name_of(file.path)} title={file.path} />
                      </strong>
                      <span className="pair-folder">
                        <Icon name="folder" size={14} />
                        <PathText path={parent_of(file.path)} />
                      </span>
                      <span className="muted">{pair_file_line(file)}</span>
                    </div>
                  ))}
                </div>
                <button
                  type="button"
                  className="button secondary"
                  disabled={pair.files.length < 2}
                  data-action="compare"
                  aria-label={`${words.compare} ${pair.files.map((file) => file_name_of(file.path)).join(' y ')}`}
                  onClick={() => {
                    set_outcome(null);
                    set_open(pair);
                  }}
                >
                  <Icon name={kind_icon} size={17} /> {words.compare}
                </button>
              </article>
            ))
          ))}
        {pager && <ListPager
            pager={pager}
            labels={['Anterior', 'Siguiente']}
            offset={offset}
            onOffset={(next) => {
              set_outcome(null);
              set_offset(next);
            }}
          />}
        {!page && error === '' && (
          <p className="muted" role="status">
            Cargando parejas…
          </p>
        )}
      </div>
      {open && media_kind === null && (
        <PhotoCompareDialog key={open.index} id={id} pair={open} close={closed} onMoved={moved} fallback={list} />
      )}
      {open && media_kind && (
        <MediaCompareDialog key={open.index} id={id} pair={open} close={closed} onMoved={moved} fallback={list} />
      )}
    </section>
  );
}
