// Whether each control's accessible name starts with the text it shows, so that a user of voice control
// who says what they see reaches it.

/** The text a control shows: its own, or that of the label it sits in (without the label's other
 *  controls); '' for a control that shows none. */
function visible_text(control: HTMLElement): string {
  const label = control instanceof HTMLInputElement || control instanceof HTMLSelectElement ? control.closest('label') : null;
  const copy = (label ?? control).cloneNode(true) as HTMLElement;
  if (label) for (const other of copy.querySelectorAll('input, select, textarea')) other.remove();
  return (copy.textContent ?? '').replace(/\s+/g, ' ').trim();
}

/** The name given by `aria-label`, which replaces what the control shows; null without one. */
function given_name(control: HTMLElement): string | null {
  return control.getAttribute('aria-label')?.replace(/\s+/g, ' ').trim() ?? null;
}

/** "«shown» is named «name»" for each control under `root` whose given name does not start with its text.
 *  Spaces are left out of the comparison: texts in separate boxes (a level above a name) join without one. */
export function names_not_starting_with_text(root: HTMLElement): string[] {
  const wrong: string[] = [];
  const bare = (text: string) => text.replace(/\s+/g, '').toLowerCase();
  for (const control of root.querySelectorAll<HTMLElement>('button, a[href], input, select, [role="button"]')) {
    const shown = visible_text(control);
    const name = given_name(control);
    if (name !== null && shown !== '' && !bare(name).startsWith(bare(shown))) wrong.push(`"${shown}" is named "${name}"`);
  }
  return wrong;
}
