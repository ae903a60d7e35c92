// A file name that wraps at its own separators ("_", "-", ".", spaces) and keeps its last extension with
// the word before it; only a piece wider than its whole box is broken inside.
import { name_pieces } from './paths';
import './path-text.css';

export function FileName({ name, id, title }: { name: string; id?: string; title?: string }) {
  return (
    <span className="file-name" id={id} title={title}>
      {name_pieces(name).flatMap((piece, index) => (index === 0 ? [piece] : [<wbr key={index} />, piece]))}
    </span>
  );
}
