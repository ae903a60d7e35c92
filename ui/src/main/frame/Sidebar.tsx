// The sidebar: brand, navigation and footer. In narrow windows it is a drawer that keeps focus inside.
import { forwardRef, type KeyboardEvent, type ReactNode } from 'react';
import { Icon } from '../components/Icon';
import { nav_groups, page_info, type PageId } from './pages';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>('button:not([disabled]), a[href]')].filter(
    (element) => element.getClientRects().length > 0,
  );
}

export const Sidebar = forwardRef<
  HTMLElement,
  { page: PageId; open: boolean; trap: boolean; go_to_page: (id: PageId) => void; theme: ReactNode }
>(function Sidebar({ page, open, trap, go_to_page, theme }, ref) {
  const keep_focus = (event: KeyboardEvent<HTMLElement>): void => {
    if (!trap || event.key !== 'Tab') return;
    const items = focusables(event.currentTarget);
    if (items.length === 0) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <aside id="sidebar" ref={ref} className={open ? 'sidebar open' : 'sidebar'} onKeyDown={keep_focus}>
      <button type="button" className="brand" aria-label="Tarvik Brenza, Inicio" onClick={() => go_to_page('home')}>
        <svg className="brand-contours" viewBox="0 0 228 83" preserveAspectRatio="none" aria-hidden="true" focusable="false">
          <path pathLength={1} d="M0 8C30 14 52 30 64 83M228 8C198 14 176 30 164 83" />
          <path pathLength={1} d="M0 30C20 36 34 52 40 83M228 30C208 36 194 52 188 83" />
          <path pathLength={1} d="M0 52C10 58 16 70 18 83M228 52C218 58 212 70 210 83" />
        </svg>
        <span className="wordmark" aria-hidden="true">
          <strong>Tarvik</strong> <span>Brenza</span>
        </span>
      </button>
      <nav aria-label="Secciones">
        {nav_groups.map((group) => (
          <div className="nav-group" key={group.label}>
            <p className="nav-label">{group.label}</p>
            <ul>
              {group.ids.map((id) => {
                const info = page_info(id);
                // The shorter name that fits the sidebar is also the button's name: what a user sees is
                // what a user says to reach it.
                const short = id === 'photos' ? 'Fotos similares' : info.name;
                return (
                  <li key={id}>
                    <button
                      type="button"
                      className="nav-button"
                      aria-current={page === id ? 'page' : undefined}
                      onClick={() => go_to_page(id)}
                    >
                      <Icon name={info.icon} size={18} />
                      <span className="nav-text">{short}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
      </nav>
      <div className="sidebar-footer">
        <span className="local-dot" aria-hidden="true" />
        <span>Modo local</span>
        <span className="version">v1.0.0</span>
        <button
          type="button"
          className="icon-button"
          title="Configuración"
          aria-label="Configuración"
          aria-current={page === 'settings' ? 'page' : undefined}
          onClick={() => go_to_page('settings')}
        >
          <Icon name="settings" size={18} />
        </button>
        {theme}
      </div>
    </aside>
  );
});
