// The heading row of a panel: its icon, its title and a line of text under it.
import type { ReactNode } from 'react';
import { Icon, type IconName } from './Icon';

export function PanelHeading({
  icon,
  id,
  title,
  text,
  live = false,
  children,
}: {
  icon: IconName;
  id: string;
  title: string;
  text: ReactNode;
  /** The title is announced when it changes. */
  live?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="panel-heading">
      <span className="panel-icon">
        <Icon name={icon} />
      </span>
      <div>
        <h2 id={id} aria-live={live ? 'polite' : undefined}>
          {title}
        </h2>
        <p>{text}</p>
      </div>
      {children}
    </div>
  );
}
