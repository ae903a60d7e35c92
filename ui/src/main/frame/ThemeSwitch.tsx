// Switches between the light and the dark theme; one click leaves "system".
import { Icon } from '../components/Icon';

export function ThemeSwitch({ dark, onToggle, className }: { dark: boolean; onToggle: () => void; className: string }) {
  const label = dark ? 'Activar tema claro' : 'Activar tema oscuro';
  return (
    <button type="button" className={`icon-button theme-switch ${className}`} title={label} aria-label={label} onClick={onToggle}>
      <Icon key={dark ? 'moon' : 'sun'} name={dark ? 'moon' : 'sun'} size={18} className="theme-icon" />
    </button>
  );
}
