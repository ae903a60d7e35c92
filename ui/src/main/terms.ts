// The terms of use shown before the first use. The page carries the very file that the host records on
// acceptance: a byte-order mark, the Spanish terms, a line of hyphens, then the same terms in English.
import terms_file from '../../../distribucion/Licencia de uso.txt?raw';

export const terms_text: string = terms_file;

export interface TermsSection {
  heading: string;
  body: string;
}

export interface TermsDocument {
  heading: string;
  rights: string;
  sections: TermsSection[];
}

const separator = /^-+$/m;

/** The Spanish part: the text trimmed (which drops the byte-order mark) and cut before the first line
 *  made only of hyphens. */
export function spanish_terms(text: string): string {
  const trimmed = text.trim();
  const match = separator.exec(trimmed);
  const part = match ? trimmed.slice(0, match.index) : trimmed;
  return part.trimEnd();
}

/** Splits the Spanish part into its title line, its rights line and its numbered sections. */
export function terms_document(text: string): TermsDocument {
  const lines = spanish_terms(text).split('\n');
  const heading = (lines[0] ?? '').trim();
  const rights = (lines[1] ?? '').trim();
  const rest = lines.slice(2).join('\n').trim();
  const sections = rest === ''
    ? []
    : rest.split(/\n(?:[ \t]*\n)+/).map((block) => {
        const [first = '', ...others] = block.split('\n').map((line) => line.trim());
        return { heading: first, body: others.filter((line) => line !== '').join(' ') };
      });
  return { heading, rights, sections };
}
