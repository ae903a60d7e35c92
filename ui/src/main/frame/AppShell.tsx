// The frame of the main window: sidebar (a drawer in narrow windows), top bar, the page area, the drop
// overlay and the review dialog, with the state that must outlive a page switch.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import {
  in_host,
  invoke,
  on_drag_drop,
  preferences_key,
  read_preferences,
  type Preferences,
  type Similarity,
} from '../../shared/brand';
import { Icon } from '../components/Icon';
import { add_locations } from '../components/folders';
import { ScanTracker } from '../progress/tracker';
import { scan_form_defaults, type Options, type ScanForm } from '../setup/options';
import { ReviewDialog } from '../setup/ReviewDialog';
import type { DriveEntry, DrivesState, Frame, ToolRoots } from './frame_state';
import { page_info, tool_pages, type PageId } from './pages';
import { PageArea } from './PageArea';
import { Sidebar } from './Sidebar';
import { ThemeSwitch } from './ThemeSwitch';
import { useMedia } from './useMedia';
import './frame.css';

function store_preferences(preferences: Preferences): void {
  const root = document.documentElement;
  root.dataset.theme = preferences.theme;
  root.dataset.motion = preferences.motion;
  try {
    window.localStorage.setItem(preferences_key, JSON.stringify(preferences));
  } catch {
    // Storage unavailable: the choice holds for this session only.
  }
}

function make_tracker(): ScanTracker {
  return new ScanTracker(
    (command, args) => invoke(command, args),
    {
      set_timeout: (run, ms) => window.setTimeout(run, ms),
      clear_timeout: (handle) => window.clearTimeout(handle),
      hidden: () => document.hidden,
    },
    in_host(),
  );
}

function set_visibility(): void {
  const visible = !(document.hidden && !document.hasFocus());
  document.documentElement.dataset.visible = visible ? 'true' : 'false';
}

export function AppShell() {
  const [page, set_page] = useState<PageId>('home');
  const page_ref = useRef<PageId>('home');
  const [drawer_open, set_drawer_open] = useState(false);
  const [setup_open, set_setup_open] = useState(false);
  const [preferences, set_preferences] = useState<Preferences>(read_preferences);
  const system_dark = useMedia('(prefers-color-scheme: dark)');
  const narrow = useMedia('(max-width: 700px)');
  const [drives, set_drives] = useState<DriveEntry[]>([]);
  const [drives_state, set_drives_state] = useState<DrivesState>('idle');
  const [locations, set_locations] = useState<string[]>([]);
  const [tree_exclusions, set_tree_exclusions] = useState<string[]>([]);
  const [recursive, set_recursive] = useState(preferences.recursive);
  const [scan_notice, set_scan_notice] = useState('');
  const [tool_notice, set_tool_notice] = useState('');
  const [tool_roots, set_tool_roots] = useState<ToolRoots>({ large: [], empty: [], organize: [] });
  const [dragging, set_dragging] = useState(false);
  const [form, set_form] = useState<ScanForm>(() => ({
    ...scan_form_defaults,
    mode: preferences.mode,
    cpuPercent: preferences.cpuPercent,
  }));
  const [photo_level, set_photo_level] = useState<Similarity>(preferences.similarity);
  const [pending, set_pending] = useState<Options | null>(null);
  const [review_open, set_review_open] = useState(false);
  const [setup_error, set_setup_error_text] = useState('');
  const [setup_error_fields, set_setup_error_fields] = useState<readonly (keyof ScanForm)[]>([]);
  const set_setup_error = useCallback((text: string, fields: readonly (keyof ScanForm)[] = []) => {
    set_setup_error_text(text);
    set_setup_error_fields(fields);
  }, []);
  const [tracker] = useState(make_tracker);
  const scan = useSyncExternalStore(tracker.subscribe, tracker.snapshot);
  const main_ref = useRef<HTMLElement>(null);
  const menu_ref = useRef<HTMLButtonElement>(null);
  const sidebar_ref = useRef<HTMLElement>(null);
  const alive = useRef(true);

  const dark = preferences.theme === 'dark' || (preferences.theme === 'system' && system_dark);

  useEffect(() => store_preferences(preferences), [preferences]);
  useEffect(() => () => tracker.dispose(), [tracker]);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    set_visibility();
    document.addEventListener('visibilitychange', set_visibility);
    window.addEventListener('pageshow', set_visibility);
    const focused = (): void => {
      document.documentElement.dataset.visible = 'true';
    };
    window.addEventListener('focus', focused);
    return () => {
      document.removeEventListener('visibilitychange', set_visibility);
      window.removeEventListener('pageshow', set_visibility);
      window.removeEventListener('focus', focused);
    };
  }, []);

  // Counts the page switches: each one puts the new page at its top with the focus on its heading.
  const [page_switches, set_page_switches] = useState(0);
  const go_to_page = useCallback((id: PageId) => {
    if (page_ref.current !== id) set_tool_notice('');
    page_ref.current = id;
    set_page(id);
    set_drawer_open(false);
    set_page_switches((count) => count + 1);
  }, []);

  // In the drawing that shows the new page: a control that went with the old one (the home page's "Preparar
  // análisis") leaves the focus on the body until it lands, and a frame later is long enough for the engines
  // to show it there.
  useLayoutEffect(() => {
    if (page_switches === 0) return;
    if (main_ref.current) main_ref.current.scrollTop = 0;
    main_ref.current?.querySelector<HTMLElement>('h1')?.focus({ preventScroll: true });
  }, [page_switches]);

  const load_drives = useCallback(() => {
    if (!in_host()) return;
    set_drives_state('loading');
    invoke<DriveEntry[]>('list_drives').then(
      (rows) => {
        if (!alive.current) return;
        set_drives(rows);
        set_drives_state('ready');
      },
      () => {
        if (alive.current) set_drives_state('error');
      },
    );
  }, []);

  useEffect(() => load_drives(), [load_drives]);

  // Folders dragged in from the file manager.
  useEffect(() => {
    if (!in_host()) return;
    let stop: (() => Promise<void>) | null = null;
    let ended = false;
    on_drag_drop((event) => {
      set_dragging(event.type === 'enter' || event.type === 'over');
      if (event.type !== 'drop') return;
      const dropped = event.paths;
      invoke<string[]>('check_folders', { paths: dropped }).then(
        (accepted) => {
          if (!alive.current) return;
          const current = page_ref.current;
          if (tool_pages.includes(current)) {
            const tool = current as keyof ToolRoots;
            const too_many = tool === 'organize' && accepted.length > 1;
            if (accepted.length > 0) {
              set_tool_roots((old) => ({
                ...old,
                [tool]: tool === 'organize' ? [accepted[0]!] : add_locations(old[tool], accepted),
              }));
            }
            set_tool_notice(
              accepted.length < dropped.length || too_many
                ? 'Se omitieron elementos que no caben en la selección de esta herramienta.'
                : '',
            );
            return;
          }
          set_locations((old) => add_locations(old, accepted));
          set_scan_notice(
            accepted.length < dropped.length ? 'Se omitieron los elementos que no son carpetas accesibles.' : '',
          );
          if (accepted.length > 0) {
            set_setup_open(true);
            go_to_page(current === 'photos' || current === 'video' || current === 'audio' ? current : 'exact');
          }
        },
        () => {
          if (!alive.current) return;
          const text = 'No se pudieron comprobar las carpetas arrastradas.';
          if (tool_pages.includes(page_ref.current)) set_tool_notice(text);
          else set_scan_notice(text);
        },
      );
    }).then(
      (unlisten) => {
        if (ended) unlisten().catch(() => undefined);
        else stop = unlisten;
      },
      () => {
        if (!ended) set_scan_notice('Arrastrar carpetas no está disponible. Usa el selector de carpetas.');
      },
    );
    return () => {
      ended = true;
      stop?.().catch(() => undefined);
    };
  }, [go_to_page]);

  // A changed search preference is carried into the live setup before the record is stored.
  const change_preferences = useCallback(
    (next: Preferences) => {
      const old = preferences;
      if (next.recursive !== old.recursive) set_recursive(next.recursive);
      if (next.similarity !== old.similarity) set_photo_level(next.similarity);
      if (next.mode !== old.mode) set_form((f) => ({ ...f, mode: next.mode }));
      if (next.cpuPercent !== old.cpuPercent) set_form((f) => ({ ...f, cpuPercent: next.cpuPercent }));
      set_preferences(next);
    },
    [preferences],
  );

  const toggle_theme = useCallback(() => {
    set_preferences((old) => ({ ...old, theme: dark ? 'light' : 'dark' }));
  }, [dark]);

  const open_drawer = useCallback((open: boolean) => {
    set_drawer_open(open);
    requestAnimationFrame(() => {
      if (!open) {
        menu_ref.current?.focus();
        return;
      }
      const nav = sidebar_ref.current;
      const current = nav?.querySelector<HTMLElement>('nav [aria-current="page"]');
      (current ?? nav?.querySelector<HTMLElement>('nav button'))?.focus();
    });
  }, []);

  const drawer_active = drawer_open && narrow;

  const on_key_down = (event: KeyboardEvent<HTMLDivElement>): void => {
    if (event.key === 'Escape' && drawer_open && window.matchMedia('(max-width: 700px)').matches) {
      event.preventDefault();
      open_drawer(false);
    }
  };

  const frame: Frame = useMemo(
    () => ({
      page,
      go_to_page,
      setup_open,
      set_setup_open,
      preferences,
      dark,
      drives,
      drives_state,
      load_drives,
      locations,
      set_locations,
      tree_exclusions,
      set_tree_exclusions,
      recursive,
      set_recursive,
      scan_notice,
      set_scan_notice,
      dragging,
      form,
      set_form,
      photo_level,
      set_photo_level,
      open_review: (options: Options) => {
        set_pending(options);
        set_review_open(true);
      },
      setup_error,
      setup_error_fields,
      set_setup_error,
      tracker,
      scan,
      tool_roots,
      change_tool_roots: (tool: keyof ToolRoots, roots: string[]) => {
        set_tool_roots((old) => ({ ...old, [tool]: roots }));
        set_tool_notice('');
      },
      tool_notice,
      scroll_to_top: () => {
        if (main_ref.current) main_ref.current.scrollTop = 0;
      },
    }),
    [page, go_to_page, setup_open, preferences, dark, drives, drives_state, load_drives, locations, tree_exclusions,
      recursive, scan_notice, dragging, form, photo_level, setup_error, setup_error_fields, set_setup_error, tracker,
      scan, tool_roots, tool_notice],
  );

  const started = useCallback(() => {
    set_setup_open(false);
    set_review_open(false);
    requestAnimationFrame(() =>
      document.getElementById('scan-progress')?.scrollIntoView({ block: 'nearest' }),
    );
  }, []);

  return (
    <div className="app-shell" onKeyDown={on_key_down}>
      <a className="skip-link" href="#main">
        Ir al contenido
      </a>
      <Sidebar
        ref={sidebar_ref}
        page={page}
        open={drawer_open}
        trap={drawer_active}
        go_to_page={go_to_page}
        theme={<ThemeSwitch dark={dark} onToggle={toggle_theme} className="desktop-appearance" />}
      />
      <div className="workspace">
        <header className="topbar">
          <button
            ref={menu_ref}
            type="button"
            className="icon-button menu-toggle"
            aria-label="Menú"
            aria-expanded={drawer_open}
            aria-controls="sidebar"
            onClick={() => open_drawer(!drawer_open)}
          >
            <Icon name="menu" size={18} />
          </button>
          <p className="breadcrumb">
            <span>{page_info(page).name}</span>
          </p>
          <ThemeSwitch dark={dark} onToggle={toggle_theme} className="appearance" />
        </header>
        <main id="main" ref={main_ref} tabIndex={-1} inert={drawer_active}>
          <PageArea key={page} frame={frame} onPreferences={change_preferences} />
        </main>
      </div>
      {dragging && (
        <div className="drop-overlay" aria-hidden="true">
          <Icon name="folder" size={34} />
          Suelta las carpetas para añadirlas
        </div>
      )}
      <ReviewDialog
        open={review_open}
        options={pending}
        drives={drives}
        scan={scan}
        onClose={() => set_review_open(false)}
        afterStart={() => document.querySelector<HTMLElement>('#scan-progress .scan-status')}
        onStart={async () => {
          if (pending && (await tracker.begin(pending))) started();
        }}
      />
    </div>
  );
}

