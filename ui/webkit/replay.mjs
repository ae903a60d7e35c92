// @ts-check
// A reply of the host held in the page: read in full, kept while the test's own step for it runs, then handed
// to the page from memory, so that the page handles it within the task that lets it go. Shared by the
// journeys in Chromium and the screens of the WebKitGTK pass.

/** Run in a page: wraps `fetch` once. The next reply of the command `window.brenza_replay.command` is read in
 *  full, `window.brenza_replay.then()` is awaited, and the page gets the reply from memory. The plan goes as
 *  its reply is taken; every other reply comes as it is. */
export const replay_script = `(() => {
  if (window.brenza_replay_installed) return;
  window.brenza_replay_installed = true;
  const fetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await fetch(input, init);
    const plan = window.brenza_replay;
    if (!plan || !String(input).endsWith('/ipc/' + plan.command)) return response;
    window.brenza_replay = undefined;
    const body = await response.text();
    await plan.then();
    return { status: response.status, headers: new Headers(response.headers), text: async () => body, json: async () => JSON.parse(body) };
  };
})();`;
