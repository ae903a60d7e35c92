// jsdom lays nothing out, and so has no ResizeObserver: components that follow a size get one that never
// reports, as a page that never changes size would.
if (typeof globalThis.ResizeObserver === 'undefined') {
  globalThis.ResizeObserver = class {
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  };
}
