// Every pictogram of the main page: line drawings on a 24 x 24 box, stroked in the text colour.

export type IconName =
  | 'home' | 'settings' | 'trash' | 'scan' | 'warning' | 'arrow' | 'eye' | 'plus' | 'compare' | 'close'
  | 'copy' | 'refresh' | 'image' | 'moon' | 'video' | 'sun' | 'audio' | 'check' | 'drive' | 'clock'
  | 'folder' | 'chart' | 'sort' | 'menu' | 'history' | 'info' | 'lock' | 'chevron' | 'stop';

const drawings: Record<IconName, string[]> = {
  home: ['M3.5 11 12 4l8.5 7', 'M5.5 9.5V20h13V9.5', 'M10 20v-5.5h4V20'],
  settings: ['M4 6h16', 'M4 12h16', 'M4 18h16', 'M9 4v4', 'M15 10v4', 'M7 16v4'],
  trash: ['M4 7h16', 'M9.5 7V4.5h5V7', 'M6.5 7l1 13h9l1-13', 'M10 11v5.5', 'M14 11v5.5'],
  scan: ['M10.5 3.5a7 7 0 1 0 0 14 7 7 0 1 0 0-14', 'm15.5 15.5 5 5', 'M10.5 7.5v6', 'M7.5 10.5h6'],
  warning: ['M12 3.5 2.8 19.5h18.4z', 'M12 9.5v4.5', 'M12 16.8v.2'],
  arrow: ['M4.5 12h15', 'm13.5 6 6 6-6 6'],
  eye: ['M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z', 'M12 9a3 3 0 1 0 0 6 3 3 0 1 0 0-6'],
  plus: ['M12 5v14', 'M5 12h14'],
  compare: ['M3.5 5h7.5v14H3.5z', 'M13 5h7.5v14H13z'],
  close: ['m6 6 12 12', 'M18 6 6 18'],
  copy: ['M8.5 8.5h11v12h-11z', 'M15.5 8.5v-5h-11v12h4'],
  refresh: ['M19.5 8.5A8 8 0 0 0 5 7.5', 'M4.5 3.5v4h4', 'M4.5 15.5A8 8 0 0 0 19 16.5', 'M19.5 20.5v-4h-4'],
  image: ['M3.5 5h17v14h-17z', 'M8.5 8a1.5 1.5 0 1 0 0 3 1.5 1.5 0 1 0 0-3', 'm3.5 17 5.5-5 4 3.5 3-2.5 4.5 4'],
  moon: ['M19.5 14.5A8 8 0 1 1 9.5 4.5a6.5 6.5 0 0 0 10 10z'],
  video: ['M3 5h18v12H3z', 'm10 8.5 4.5 2.5-4.5 2.5z', 'M8 20.5h8'],
  sun: ['M12 8a4 4 0 1 0 0 8 4 4 0 1 0 0-8', 'M12 2.5v2', 'M12 19.5v2', 'M2.5 12h2', 'M19.5 12h2',
    'm5.3 5.3 1.4 1.4', 'm17.3 17.3 1.4 1.4', 'm5.3 18.7 1.4-1.4', 'm17.3 6.7 1.4-1.4'],
  audio: ['M4 15v-3a8 8 0 0 1 16 0v3', 'M4 14.5h3.5v6H4z', 'M16.5 14.5H20v6h-3.5z'],
  check: ['m4.5 12.5 5 5 10-11'],
  drive: ['M3.5 13 6 5h12l2.5 8', 'M3.5 13h17v6h-17z', 'M16.5 16h.5', 'M13.5 16h.5'],
  clock: ['M12 3.5a8.5 8.5 0 1 0 0 17 8.5 8.5 0 1 0 0-17', 'M12 7.5V12l3 2'],
  folder: ['M3 6.5V19h18V8.5h-9L10 5.5H3z', 'M3 10h18'],
  chart: ['M4 4v16h16', 'M8 16v-4', 'M12 16V8', 'M16 16v-6'],
  sort: ['M4 6h11', 'M4 11h8', 'M4 16h5', 'M18.5 5v14', 'm15.5 16 3 3 3-3'],
  menu: ['M4 6.5h16', 'M4 12h16', 'M4 17.5h16'],
  history: ['M4 12a8 8 0 1 0 2.5-5.8', 'M4 4v4.5h4.5', 'M12 8v4.5l3 1.5'],
  info: ['M12 3.5a8.5 8.5 0 1 0 0 17 8.5 8.5 0 1 0 0-17', 'M12 11v5.5', 'M12 7.8v.2'],
  lock: ['M12 3 4.5 6v5.5c0 4.5 3.2 8 7.5 9.5 4.3-1.5 7.5-5 7.5-9.5V6z', 'm8.5 12 2.5 2.5 4.5-5'],
  chevron: ['m9 6 6 6-6 6'],
  stop: ['M7.5 7.5h9v9h-9z'],
};

export function Icon({ name, size = 20, className }: { name: IconName; size?: number; className?: string }) {
  return (
    <svg
      className={className ? `icon ${className}` : 'icon'}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.65}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {drawings[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
