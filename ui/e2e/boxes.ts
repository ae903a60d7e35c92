// Measurements of what the page draws, for the checks of layout: the boxes of text and controls, where a
// name breaks between lines, and whether a disabled button looks disabled.
import { expect, type Locator, type Page } from '@playwright/test';

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Whether two boxes share more than a pixel of area. */
export function overlaps(a: Box, b: Box): boolean {
  return Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
}

/** The line boxes of every piece of text inside the element and the boxes of its controls. */
export function text_and_controls(element: Locator): Promise<{ texts: (Box & { text: string })[]; controls: (Box & { name: string })[] }> {
  return element.evaluate((root) => {
    const texts: (Box & { text: string })[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent?.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of Array.from(range.getClientRects())) {
        if (rect.width > 0) texts.push({ left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, text: node.textContent });
      }
    }
    const controls = Array.from(root.querySelectorAll('button, input, select, img')).map((control) => {
      const rect = control.getBoundingClientRect();
      const name = control.getAttribute('aria-label') ?? control.tagName;
      return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, name };
    });
    return { texts, controls };
  });
}

/** How the element's text is laid out, in one pass: whether the element clips it (it is wider than its box,
 *  or ends in an ellipsis), the boxes of its lines, and the places where it moves to a new line, measured
 *  per character so that a break inside a word shows. */
export function text_layout(element: Locator): Promise<{ clipped: boolean; lines: Box[]; text: string; breaks: number[] }> {
  return element.evaluate((root) => {
    const clipped = root.scrollWidth > root.clientWidth + 0.5 || getComputedStyle(root).textOverflow === 'ellipsis';
    const whole = document.createRange();
    whole.selectNodeContents(root);
    const lines = Array.from(whole.getClientRects(), (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom }));
    const chars: { char: string; top: number }[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      for (let i = 0; i < text.length; i += 1) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = Array.from(range.getClientRects()).find((r) => r.width > 0) ?? range.getBoundingClientRect();
        chars.push({ char: text[i]!, top: rect.top });
      }
    }
    const breaks: number[] = [];
    for (let i = 1; i < chars.length; i += 1) {
      if (chars[i]!.top > chars[i - 1]!.top + 2) breaks.push(i);
    }
    return { clipped, lines, text: chars.map((c) => c.char).join(''), breaks };
  });
}

/** The places where the element's text moves to a new line: for each, the text before and after it on its
 *  own lines. */
export async function line_breaks(element: Locator): Promise<{ text: string; breaks: number[] }> {
  const { text, breaks } = await text_layout(element);
  return { text, breaks };
}

/** Whether every line break of a file name falls right after a separator and none between the word before
 *  its last extension and the extension. `text` may hold a path: only its last name is judged. */
export function name_breaks_well(text: string, breaks: number[]): string[] {
  const start = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1;
  const dot = text.lastIndexOf('.');
  const word = Math.max(...['_', '-', ' ', '.'].map((c) => text.lastIndexOf(c, dot - 1))) + 1;
  const problems: string[] = [];
  for (const at of breaks.filter((b) => b > start)) {
    const shown = `${text.slice(start, at)}|${text.slice(at)}`;
    if (!'_-. '.includes(text[at - 1]!)) problems.push(`breaks inside a word: ${shown}`);
    if (dot > start && at > word && at <= text.length) problems.push(`splits the name from its extension: ${shown}`);
  }
  return problems;
}

/** The colours a user sees of a button: its background over what lies behind, and its text, each with the
 *  element's opacity applied, and the contrast between them. */
export function seen_colours(button: Locator): Promise<{ background: number[]; text: number[]; contrast: number }> {
  return button.evaluate((element) => {
    const parse = (value: string): number[] => {
      const parts = value.match(/[\d.]+/g)?.map(Number) ?? [0, 0, 0, 0];
      return [parts[0]!, parts[1]!, parts[2]!, parts[3] ?? 1];
    };
    const over = (top: number[], below: number[], alpha: number): number[] =>
      [0, 1, 2].map((i) => top[i]! * alpha + below[i]! * (1 - alpha));
    // What lies behind: the first ancestor with an opaque background.
    let behind = [255, 255, 255];
    for (let node = element.parentElement; node; node = node.parentElement) {
      const colour = parse(getComputedStyle(node).backgroundColor);
      if (colour[3]! > 0.99) {
        behind = colour.slice(0, 3);
        break;
      }
    }
    const style = getComputedStyle(element);
    const opacity = Number(style.opacity);
    const own = parse(style.backgroundColor);
    const background = over(own, behind, own[3]! * opacity);
    const ink = parse(style.color);
    const text = over(ink, background, ink[3]! * opacity);
    const luminance = (rgb: number[]) => {
      const [r, g, b] = rgb.map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      }) as [number, number, number];
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [light, dark] = [luminance(background), luminance(text)].sort((a, b) => b - a) as [number, number];
    return { background, text, contrast: (light + 0.05) / (dark + 0.05) };
  });
}

/** How far a colour is from grey: the spread of its channels, 0 for a pure grey. */
export const saturation = (rgb: number[]): number => Math.max(...rgb) - Math.min(...rgb);

/** A disabled main button: no accent colour on it, and its text readable, in both themes. */
export async function looks_disabled(page: Page, button: Locator, where: string): Promise<void> {
  await expect(button).toBeDisabled();
  for (const scheme of ['dark', 'light'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    const seen = await seen_colours(button);
    expect(saturation(seen.background), `${where}, ${scheme}: background ${seen.background.map(Math.round)}`).toBeLessThan(20);
    expect(seen.contrast, `${where}, ${scheme}: contrast`).toBeGreaterThanOrEqual(4.5);
  }
  await page.emulateMedia({ colorScheme: 'dark' });
}

/** An enabled main button keeps its accent colour, in both themes (once its fade has run). */
export async function looks_enabled(page: Page, button: Locator, where: string): Promise<void> {
  await expect(button).toBeEnabled();
  for (const scheme of ['dark', 'light'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await expect
      .poll(async () => saturation((await seen_colours(button)).background), { message: `${where}, ${scheme}: an enabled main action keeps its colour` })
      .toBeGreaterThan(60);
  }
  await page.emulateMedia({ colorScheme: 'dark' });
}

/** How far the element's content reaches past its box sideways, in pixels (0 when it fits). */
export function sideways_overflow(element: Locator): Promise<number> {
  return element.evaluate((node) => Math.max(0, node.scrollWidth - node.clientWidth));
}

/** Whether `inner` lies within `outer` from left to right (half a pixel of rounding allowed). */
export const within_sideways = (inner: Box, outer: Box): boolean => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;

/** The box of an element as the page draws it now. */
export const box_of = (element: Locator): Promise<Box> =>
  element.evaluate((node) => {
    const rect = node.getBoundingClientRect();
    return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
  });

/** Whether every line break of a path falls right after a separator: a "/" between its folders, the
 *  separators of a file name (see `name_breaks_well`) inside its last name. */
export function path_breaks_well(text: string, breaks: number[]): string[] {
  const start = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1;
  const problems = breaks
    .filter((at) => at <= start && !'/\\_-. '.includes(text[at - 1]!))
    .map((at) => `breaks inside a folder's name: ${text.slice(0, at)}|${text.slice(at)}`);
  return problems.concat(name_breaks_well(text, breaks));
}
