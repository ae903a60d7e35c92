// How deep a tree indents. Each level up to `indented_levels` takes an indentation of its own; deeper levels
// stand at the indentation of the last one and name their level, so that a long chain of folders keeps its
// names readable and its controls inside a narrow window.

/** The levels below the top that take an indentation of their own. */
export const indented_levels = 6;

/** "Nivel N" for a level (0 for the top of the tree) deeper than those indented; '' for the others. */
export function level_name(depth: number): string {
  return depth > indented_levels ? `Nivel ${depth + 1}` : '';
}
