// Start-up window: reports its first paint to the host and turns to "Listo" when start-up is complete.
import { in_host, invoke, listen, read_preferences } from '../shared/brand';
import './splash.css';

const root = document.documentElement;
root.dataset.motion = read_preferences().motion;

function show_ready(): void {
  const message = document.getElementById('startup-message');
  if (message) message.textContent = 'Listo';
  document.getElementById('startup-progress')?.setAttribute('aria-valuenow', '100');
  root.dataset.ready = 'true';
}

/** Calls back after the frame following the next one, when the page has been painted at least once. */
function after_paint(callback: () => void): void {
  requestAnimationFrame(() => {
    requestAnimationFrame(callback);
  });
}

if (in_host()) {
  // The subscription is never ended: the host destroys this window shortly after the event.
  listen('startup-complete', show_ready).then(
    () => {
      after_paint(() => {
        invoke('splash_painted').catch((error: unknown) => console.error(error));
      });
    },
    (error: unknown) => console.error(error),
  );
}
