// The way into a scan: where to search, how, and the review of the choice.
import { useEffect, useId, useRef, useState, type RefObject } from 'react';
import { in_host } from '../../shared/brand';
import { FolderTree } from '../components/FolderTree';
import { is_inside_folder, toggle_exclusion } from '../components/folders';
import { Icon } from '../components/Icon';
import { PanelHeading } from '../components/PanelHeading';
import type { Frame } from '../frame/frame_state';
import type { PageId } from '../frame/pages';
import { is_scan_running } from '../progress/tracker';
import { AdvancedOptions } from './AdvancedOptions';
import { MediaSetupPanel, PhotoLevelPanel } from './KindPanels';
import { LocationPicker } from './LocationPicker';
import { build_scan_options, FormError, scan_form_defaults, type Options } from './options';
import './setup.css';

/** The options record for the page's kind of search; throws a FormError with the message to show. */
export function options_for_page(frame: Frame, page: PageId): Options {
  const exact = page === 'exact';
  const form = exact ? frame.form : { ...scan_form_defaults, cpuPercent: frame.preferences.cpuPercent };
  const options = build_scan_options(form, frame.locations, frame.recursive);
  if (page === 'photos') options.photoSimilarity = frame.photo_level;
  if (page === 'video' || page === 'audio') options.mediaKind = page;
  if (frame.recursive) {
    const inside = frame.tree_exclusions.filter((folder) =>
      frame.locations.some((location) => is_inside_folder(folder, location)),
    );
    options.excluded = [...new Set(inside)];
  }
  return options;
}

function ScopePanel({ frame, page }: { frame: Frame; page: PageId }) {
  const heading_id = useId();
  const exact = page === 'exact';
  return (
    <section className="scope-panel" id="scope-panel" aria-labelledby={heading_id}>
      <PanelHeading
        icon="folder"
        id={heading_id}
        title="Carpetas incluidas"
        text={
          frame.recursive
            ? 'Desmarca una carpeta para dejar fuera toda su rama.'
            : 'Activa «Incluir subcarpetas» para elegir ramas concretas.'
        }
      />
      {frame.locations.length > 0 ? (
        <FolderTree
          roots={frame.locations}
          excluded={frame.tree_exclusions}
          recursive={frame.recursive}
          hidden={exact ? frame.form.hidden : false}
          system={exact ? frame.form.system : false}
          busy={false}
          rootChecks={false}
          drive_roots={frame.drives.map((drive) => drive.root)}
          onToggle={(folder, checked) => frame.set_tree_exclusions((old) => toggle_exclusion(old, folder, checked))}
        />
      ) : (
        <div className="scope-empty">
          <Icon name="folder" size={26} />
          <span>Aquí podrás elegir las subcarpetas cuando añadas una ubicación.</span>
        </div>
      )}
    </section>
  );
}

export function AnalysisSetup({
  frame,
  page,
  has_shown,
  add_folders_ref,
}: {
  frame: Frame;
  page: PageId;
  has_shown: boolean;
  /** The "Añadir carpetas" button, where the focus lands when the setup opens in place of the results. */
  add_folders_ref?: RefObject<HTMLButtonElement | null>;
}) {
  const scope_ref = useRef<HTMLDivElement>(null);
  const error_ref = useRef<HTMLDivElement>(null);
  const error_id = useId();
  // Counts the refusals, so that each one is brought into view, the same message again too.
  const [refusals, set_refusals] = useState(0);
  const any_running = is_scan_running(frame.scan.progress);
  const can_review = in_host() && frame.locations.length > 0 && !frame.scan.busy && !any_running;

  useEffect(() => {
    if (refusals === 0) return;
    const frame_request = requestAnimationFrame(() => error_ref.current?.scrollIntoView?.({ block: 'nearest' }));
    return () => cancelAnimationFrame(frame_request);
  }, [refusals]);

  const review = (): void => {
    frame.set_setup_error('');
    try {
      frame.open_review(options_for_page(frame, page));
    } catch (error) {
      if (!(error instanceof FormError)) throw error;
      frame.set_setup_error(error.message, error.fields);
      set_refusals((count) => count + 1);
    }
  };
  const invalid = frame.setup_error !== '' ? frame.setup_error_fields : [];

  return (
    <div className="analysis-setup">
      <div className="panel location-columns">
        <LocationPicker
          frame={frame}
          add_ref={add_folders_ref}
          onDriveAdded={() => scope_ref.current?.querySelector('#scope-panel')?.scrollIntoView({ block: 'nearest' })}
        />
        <div ref={scope_ref}>
          <ScopePanel frame={frame} page={page} />
        </div>
      </div>
      {page === 'exact' && <AdvancedOptions frame={frame} invalid={invalid} error_id={error_id} />}
      {page === 'photos' && <PhotoLevelPanel frame={frame} />}
      {(page === 'video' || page === 'audio') && <MediaSetupPanel kind={page} />}
      {any_running && (
        <p className="notice" role="status">
          Hay otra búsqueda en curso. Cuando termine podrás iniciar esta.
        </p>
      )}
      <div className="review-bar">
        <span>
          <Icon name="lock" size={18} />
          {frame.locations.length > 0 ? 'La búsqueda solo lee tus archivos.' : 'Añade una carpeta para poder continuar.'}
        </span>
        <span className="review-actions">
          {has_shown && (
            <button type="button" className="button secondary" onClick={() => frame.set_setup_open(false)}>
              Volver a resultados
            </button>
          )}
          <button type="button" className="button primary" disabled={!can_review} onClick={review}>
            Revisar selección
            <Icon name="arrow" size={18} />
          </button>
        </span>
      </div>
      {frame.setup_error !== '' && (
        <div ref={error_ref} id={error_id} className="alert setup-alert" role="alert">
          <Icon name="warning" size={18} />
          <span>{frame.setup_error}</span>
        </div>
      )}
    </div>
  );
}

