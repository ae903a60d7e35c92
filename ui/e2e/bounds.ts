// How long a journey waits. Every wait is for a state (a heading shown, a reply received, a picture
// decoded), never for a while. Where the program bounds the work behind that state (a clip, a PDF page), the
// wait is that bound; where it sets none (the page's own reaction to a click, an accessibility pass, a
// screenshot, a small analysis), it is the budget of that step on the slowest machine the tests run on: two
// cores, one of them taken by other work, where a step takes some ten times what it takes on a quiet one.
//
// A journey's time-out is the sum of its steps: its base (the configuration's, or the one it sets, for its
// clicks and measurements) and, added as each one runs, the budget of every accessibility pass, screenshot,
// analysis and preparation it makes; so a journey that checks more screens has the time they take.
import { test } from '@playwright/test';

/** The page's own reaction to one action: what a click draws, a reply of a command that reads no file. */
export const page_step_ms = 20_000;
/** One pass of axe with its best-practice rules over the whole page. */
export const axe_pass_ms = 30_000;
/** One screenshot of the window. */
export const screenshot_ms = 10_000;
/** An analysis of the few small files a journey makes, from its start to its summary. */
export const analysis_ms = 60_000;
/** What the host allows itself for each recording of a media analysis: probing it (20 s) and taking its
 *  fingerprint, seven clips or frames of 18 s each, and for a video whose late seeks give no frame one run
 *  more. Two such analyses may run at once beside each other. */
export const media_file_ms = (20 + 8 * 18) * 1000;
/** A file action on one small file (a move to the quarantine, a restore) and the page's report of it. */
export const file_action_ms = 20_000;

/** Lets the running journey take `ms` longer, for a step it is about to make, and returns `ms`: the bound
 *  of the step's own wait. A journey run with no time-out keeps none. */
export function allow(ms: number): number {
  const info = test.info();
  if (info.timeout > 0) info.setTimeout(info.timeout + ms);
  return ms;
}
