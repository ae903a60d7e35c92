// One of the four analysis pages: the setup, or the progress of the scan of this page's kind.
import { useLayoutEffect, useRef } from 'react';
import { Icon } from '../components/Icon';
import { can_take_focus, focus_lost } from '../components/landing';
import { workflow_step, WorkflowSteps } from '../components/WorkflowSteps';
import { ProgressPanel } from '../progress/ProgressPanel';
import { ExactResultsPage } from '../results/ExactResultsPage';
import { SimilarPairsPage } from '../similar/SimilarPairsPage';
import { is_scan_running } from '../progress/tracker';
import { AnalysisSetup } from '../setup/AnalysisSetup';
import type { Frame } from './frame_state';
import type { PageInfo } from './pages';

export function AnalysisPage({ frame, info }: { frame: Frame; info: PageInfo }) {
  const progress = frame.scan.progress;
  const media_kind = info.id === 'video' || info.id === 'audio' ? info.id : null;
  const shown =
    progress && progress.photos === (info.id === 'photos') && progress.mediaKind === media_kind ? progress : null;
  const running = is_scan_running(shown);
  const setup_visible = !shown || (!running && frame.setup_open);
  const { step, stopped } = workflow_step(running, setup_visible, shown);
  const sticky = !setup_visible && shown !== null && !running;
  const heading_ref = useRef<HTMLHeadingElement>(null);
  const new_analysis_ref = useRef<HTMLButtonElement>(null);
  const add_folders_ref = useRef<HTMLButtonElement>(null);
  const setup_was_visible = useRef(setup_visible);

  // "Nuevo análisis" and "Volver a resultados" go away with the state they leave, and the engines then leave
  // the focus on the body, where the next Tab starts again from the top. It lands in the same drawing on the
  // control of the new state that goes on from there: the setup's "Añadir carpetas" (the heading where it
  // cannot be used), or "Nuevo análisis" over the results. Left alone when the user has it elsewhere, and
  // when an analysis under way shows neither (its start gives the focus to the progress).
  useLayoutEffect(() => {
    if (setup_was_visible.current === setup_visible) return;
    setup_was_visible.current = setup_visible;
    if (!focus_lost()) return;
    if (setup_visible) {
      const add = add_folders_ref.current;
      (can_take_focus(add) ? add : heading_ref.current)?.focus();
    } else if (can_take_focus(new_analysis_ref.current)) new_analysis_ref.current.focus();
  }, [setup_visible]);

  return (
    <>
      <div className={sticky ? 'page-title page-title-sticky' : 'page-title'}>
        <div>
          <p className="eyebrow">{info.group.toUpperCase()}</p>
          <h1 ref={heading_ref} tabIndex={-1}>
            {info.name}
          </h1>
        </div>
        {sticky && (
          <button
            ref={new_analysis_ref}
            type="button"
            className="button primary"
            onClick={() => {
              frame.set_setup_open(true);
              frame.scroll_to_top();
            }}
          >
            <Icon name="plus" size={18} />
            Nuevo análisis
          </button>
        )}
      </div>
      {info.lead && <p className="lede">{info.lead}</p>}
      <WorkflowSteps step={step} stopped={stopped} />
      {setup_visible && <AnalysisSetup frame={frame} page={info.id} has_shown={shown !== null} add_folders_ref={add_folders_ref} />}
      {frame.scan.error !== '' && (
        <div className="alert" role="alert">
          <span>{frame.scan.error}</span>
          <button type="button" className="button secondary" onClick={() => frame.tracker.refresh()}>
            Actualizar estado
          </button>
        </div>
      )}
      {!setup_visible && shown && (
        <div id="scan-progress" className="scan-block">
          <ProgressPanel
            progress={shown}
            busy={frame.scan.busy}
            lost={frame.scan.lost}
            onControl={(action) => void frame.tracker.control(action)}
          />
          {!running && info.id === 'exact' && (
            <ExactResultsPage
              key={shown.id}
              progress={shown}
              onChanged={() => frame.tracker.refresh()}
              onOpenQuarantine={() => frame.go_to_page('quarantine')}
            />
          )}
          {!running && (info.id === 'photos' || media_kind !== null) && (
            <SimilarPairsPage
              key={shown.id}
              progress={shown}
              onChanged={() => frame.tracker.refresh()}
              onOpenQuarantine={() => frame.go_to_page('quarantine')}
            />
          )}
        </div>
      )}
    </>
  );
}
