// The chosen folders, each whole, broken at its separators over as many lines as it needs, with its remove
// button beside it.
import { Icon } from './Icon';
import { PathText } from './PathText';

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
          <PathText className="location-path" path={path} />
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
