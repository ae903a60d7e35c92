// A path as text: it wraps only after a separator, or is shortened in the middle on one line.
import type { ReactNode } from 'react';
import { middle_parts, name_pieces, path_pieces } from './paths';
import './path-text.css';

/** The pieces of a path between which a line may break: after each separator, and inside each name at
 *  that name's own separators (never before a file's extension). */
export function breakable_pieces(path: string): string[] {
  return path_pieces(path).flatMap((piece) => name_pieces(piece));
}

/** Text pieces with a line-break opportunity between each two. */
function with_breaks(pieces: readonly string[], key: string): ReactNode[] {
  return pieces.flatMap((piece, index) => (index === 0 ? [piece] : [<wbr key={`${key}-${index}`} />, piece]));
}

/** The path with a line-break opportunity after each separator, and within each name after that name's
 *  own separators (never before its extension). `title` adds the full path as a tooltip. */
export function PathText({ path, shown = path, className, title }: { path: string; shown?: string; className?: string; title?: boolean }) {
  // The pieces join as plain text of the same element: one run of text.
  return (
    <span className={className ? `path-text ${className}` : 'path-text'} title={title ? path : undefined}>
      {with_breaks(breakable_pieces(shown), 'p')}
    </span>
  );
}

/** A sentence that names a file or a path (a notice after an action): each word may break as a path does,
 *  so that a long name takes lines instead of widening the page. A piece wider than the whole line, such
 *  as a name with no separator, is broken inside. */
export function TextWithPaths({ text }: { text: string }) {
  return (
    <span className="text-with-paths">
      {text.split(/(\s+)/).flatMap((word, index) => (/^\s*$/.test(word) ? [word] : with_breaks(breakable_pieces(word), String(index))))}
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
