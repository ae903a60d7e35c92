// Holds the application back until the user has accepted the terms of use.
import { useEffect, useId, useLayoutEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { invoke } from '../shared/brand';
import { can_take_focus, focus_lost } from './components/landing';
import { error_message } from './errors';
import { terms_document, terms_text } from './terms';

type TermsState = 'loading' | 'required' | 'accepted';

const terms = terms_document(terms_text);

export function TermsScreen({ children }: { children: ReactNode }) {
  const [state, set_state] = useState<TermsState>('loading');
  const [checked, set_checked] = useState(false);
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState('');
  const alive = useRef(true);
  const asked = useRef(false);
  const title_id = useId();
  // Accepted from this screen, the screen goes away with the control that had the focus: the focus goes to
  // the heading of the page that takes its place, so that the keyboard starts in the page, not at the top.
  const just_accepted = useRef(false);
  // While the acceptance is under way its button is disabled, which would drop the focus to the body: the
  // focus waits on the terms, and goes back to the button when the acceptance fails.
  const card_ref = useRef<HTMLElement>(null);
  const accept_ref = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const card = card_ref.current;
    const button = accept_ref.current;
    if (!card) return;
    if (busy) {
      if (document.activeElement === button || focus_lost()) card.focus();
    } else if (document.activeElement === card && can_take_focus(button)) button.focus();
  }, [busy]);

  // Before the page is drawn: the screen has taken the focus away with it, and no frame may show it on the body.
  useLayoutEffect(() => {
    if (state !== 'accepted' || !just_accepted.current) return;
    just_accepted.current = false;
    if (!focus_lost()) return;
    (document.querySelector<HTMLElement>('main h1') ?? document.querySelector<HTMLElement>('main'))?.focus();
  }, [state]);

  useEffect(() => {
    alive.current = true;
    if (!asked.current) {
      // Once per page load: the host's start-up handshake counts on a single call of each.
      asked.current = true;
      invoke<boolean>('terms_status')
        .then(
          (accepted) => {
            if (alive.current) set_state(accepted === true ? 'accepted' : 'required');
          },
          (failure: unknown) => {
            if (!alive.current) return;
            set_error(error_message(failure));
            set_state('required');
          },
        )
        .finally(() => {
          // The host shows this window once start-up is finished; a failure concerns nobody here.
          invoke('finish_startup').catch((failure: unknown) => console.error(failure));
        });
    }
    return () => {
      alive.current = false;
    };
  }, []);

  if (state === 'accepted') return <>{children}</>;

  if (state === 'loading') {
    return (
      <main className="license-screen">
        <p className="license-loading" role="status">
          Abriendo Tarvik Brenza…
        </p>
      </main>
    );
  }

  const accept = (event: FormEvent<HTMLFormElement>): void => {
    event.preventDefault();
    if (!checked || busy) return;
    set_busy(true);
    set_error('');
    invoke('accept_terms').then(
      () => {
        if (!alive.current) return;
        set_busy(false);
        just_accepted.current = true;
        set_state('accepted');
      },
      (failure: unknown) => {
        if (!alive.current) return;
        set_busy(false);
        set_error(error_message(failure));
      },
    );
  };

  const close = (): void => {
    invoke('close_application').catch((failure: unknown) => {
      if (alive.current) set_error(error_message(failure));
    });
  };

  return (
    <main className="license-screen">
      <section ref={card_ref} className="license-card" aria-labelledby={title_id} tabIndex={-1}>
        <header className="license-header">
          <img src="/brenza.svg" width={46} height={46} alt="" />
          <div>
            <p>Tarvik Brenza</p>
            <h1 id={title_id}>Términos de uso</h1>
          </div>
        </header>
        <p className="license-intro">
          Puedes usar Brenza gratis para fines personales y profesionales. La licencia regula su distribución y
          comercialización.
        </p>
        <div className="license-scroll" role="region" aria-label="Texto de los términos" tabIndex={0}>
          <h2>{terms.heading}</h2>
          <p className="license-rights">{terms.rights}</p>
          {terms.sections.map((section) => (
            <section key={section.heading}>
              <h3>{section.heading}</h3>
              <p>{section.body}</p>
            </section>
          ))}
        </div>
        {error !== '' && (
          <p className="license-error" role="alert">
            {error}
          </p>
        )}
        <form className="license-form" onSubmit={accept}>
          <label className="checkbox">
            <input type="checkbox" checked={checked} onChange={(event) => set_checked(event.target.checked)} />
            He leído y acepto los términos de uso
          </label>
          <div className="license-actions">
            <button type="button" className="button secondary" onClick={close}>
              Cerrar aplicación
            </button>
            <button ref={accept_ref} type="submit" className="button primary" disabled={!checked || busy}>
              Aceptar y continuar
            </button>
          </div>
        </form>
      </section>
    </main>
  );
}
