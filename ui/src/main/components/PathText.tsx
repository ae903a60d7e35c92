// A path as text: it wraps only after a separator, or is shortened in the middle on one line.
import { FileName } from './FileName';
import { middle_parts, path_pieces } from './paths';
import './path-text.css';

/** The path with a line-break opportunity after each separator; its last name moves to the next line
 *  whole when it fits there, else wraps at its own separators. `title` adds the full path as a tooltip. */
export function PathText({ path, shown = path, className, title }: { path: string; shown?: string; className?: string; title?: boolean }) {
  const pieces = path_pieces(shown);
  const last = pieces.length - 1;
  return (
    <span className={className ? `path-text ${className}` : 'path-text'} title={title ? path : undefined}>
      {pieces.flatMap((piece, index) => {
        const shown_piece = index === last && !/[\\/]$/.test(piece) ? <FileName key={`n${index}`} name={piece} /> : piece;
        return index === 0 ? [shown_piece] : [<wbr key={index} />, shown_piece];
      })}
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
