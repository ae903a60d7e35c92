// How far the dialog's body scrolls to show the quarantine confirmation when it opens.
import { describe, expect, it } from 'vitest';
import { scroll_to_show } from './QuarantineReview';

describe('scroll_to_show', () => {
  it.each([
    ['in view', 40, 100, 300, 0],
    ['touching the bottom edge', 200, 100, 300, 0],
    ['below the visible part', 380, 150, 300, 230],
    ['partly below', 250, 150, 300, 100],
    ['above the visible part', -120, 150, 300, -120],
    ['taller than the area, below', 380, 400, 300, 380],
    ['taller than the area, its top in view', 20, 400, 300, 20],
    ['a fraction below', 250.4, 150, 300, 101],
    ['a fraction above', -0.6, 150, 300, -1],
  ])('%s', (_, top, height, visible, offset) => {
    expect(scroll_to_show(top, height, visible)).toBe(offset);
  });
});
