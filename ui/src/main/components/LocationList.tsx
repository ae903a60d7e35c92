// The chosen folders, each with its remove button.
import { Icon } from './Icon';

export function LocationList({
  label,
  locations,
  disabled = false,
  onRemove,
}: {
  label: string;
  locations: readonly string[];
  disabled?: boolean;
  onRemove: (path: string) => void;
}) {
  return (
    <ul className="locations" aria-label={label}>
      {locations.map((path) => (
        <li key={path}>
          <Icon name="folder" size={18} />
          <span className="location-path" title={path}>
            {path}
          </span>
          <button
            type="button"
            className="icon-button"
            aria-label={'Quitar ' + path}
            disabled={disabled}
            onClick={() => onRemove(path)}
          >
            <Icon name="close" size={16} />
          </button>
        </li>
      ))}
    </ul>
  );
}
