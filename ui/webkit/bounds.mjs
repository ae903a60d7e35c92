// @ts-check
// How long the WebKitGTK pass waits, as the Playwright journeys do (e2e/bounds.ts): every wait is for a state,
// bounded by the budget of its step on the slowest machine the tests run on (two cores, one of them taken
// by other work), where the program itself sets no bound on the work behind it.

/** The page's own reaction to one action (a click, a change of layout, a reload), or a helper process
 *  starting and answering. */
export const page_step_ms = 20_000;
/** An analysis of the few small files the pass makes, from its start to its summary. */
export const analysis_ms = 60_000;
/** The longest a script run in the page may take: the longest wait any script makes, and a step to answer. */
export const script_ms = analysis_ms + page_step_ms;
