// A path as text: it wraps only after a separator, or is shortened in the middle on one line.
import { middle_parts, name_pieces, path_pieces } from './paths';
import './path-text.css';

/** The path with a line-break opportunity after each separator, and within its last name after that
 *  name's own separators (never before its extension). `title` adds the full path as a tooltip. */
export function PathText({ path, shown = path, className, title }: { path: string; shown?: string; className?: string; title?: boolean }) {
  const pieces = path_pieces(shown);
  const last = pieces.at(-1);
  // The name's pieces join the path's as plain text of the same element: one run of text.
  if (last !== undefined && !/[\\/]$/.test(last)) pieces.splice(-1, 1, ...name_pieces(last));
  return (
    <span className={className ? `path-text ${className}` : 'path-text'} title={title ? path : undefined}>
      {pieces.flatMap((piece, index) => (index === 0 ? [piece] : [<wbr key={index} />, piece]))}
    </span>
  );
}

/** The path on one line, shortened in the middle when it does not fit; the tooltip has all of it. */
export function MiddlePath({ path, className }: { path: string; className?: string }) {
  const { head, tail } = middle_parts(path);
  return (
    <span className={className ? `middle-path ${className}` : 'middle-path'} title={path}>
      {head !== '' && <span className="middle-path__head">{head}</span>}
      <span className="middle-path__tail">{tail}</span>
    </span>
  );
}
