// The progress bar shared by the progress panel and the storage tools.
import type { CSSProperties } from 'react';

export function ProgressMeter({
  label,
  value,
  total,
  stopped = false,
}: {
  label: string;
  value?: number;
  total?: number;
  stopped?: boolean;
}) {
  const known = value !== undefined && total !== undefined && total > 0;
  const shown = known ? Math.max(0, Math.min(value, total)) : 0;
  const percent = known ? (shown / total) * 100 : 0;
  const fill = { '--progress-fill': `${percent}%` } as CSSProperties;
  return (
    <div className="progress-meter">
      <div className="progress-meter__caption" aria-hidden="true">
        <span>{label}</span>
        <strong>{known ? `${Math.floor(percent)}%` : stopped ? 'En espera' : 'En curso'}</strong>
      </div>
      <div
        className="progress-meter__track"
        role="progressbar"
        aria-label={label}
        data-mode={known ? 'known' : 'search'}
        data-stopped={stopped ? '' : undefined}
        aria-valuemin={known ? 0 : undefined}
        aria-valuemax={known ? total : undefined}
        aria-valuenow={known ? shown : undefined}
      >
        <span className="progress-meter__fill" style={known ? fill : undefined} />
      </div>
    </div>
  );
}
