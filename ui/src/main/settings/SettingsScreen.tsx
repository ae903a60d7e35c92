// The preferences: appearance and the defaults of the next searches. Every change is kept at once.
import { useEffect, useId, useState } from 'react';
import { preference_defaults, type Motion, type Preferences, type Theme } from '../../shared/brand';
import { Icon } from '../components/Icon';
import { PanelHeading } from '../components/PanelHeading';
import { useMedia } from '../frame/useMedia';
import { mode_choices, similarity_choices } from '../setup/options';
import './settings.css';

const themes: { value: Theme; label: string; description: string }[] = [
  { value: 'system', label: 'Sistema', description: 'Sigue el tema del sistema.' },
  { value: 'light', label: 'Claro', description: 'Fondos claros y texto oscuro.' },
  { value: 'dark', label: 'Oscuro', description: 'Fondos carbón y texto claro.' },
];

const motions: { value: Motion; label: string }[] = [
  { value: 'system', label: 'Seguir el sistema' },
  { value: 'full', label: 'Activar animaciones en Brenza' },
  { value: 'reduced', label: 'Reducir animaciones en Brenza' },
];

const large_limit = 1_000_000;

export function SettingsScreen({
  preferences,
  dark,
  onChange,
}: {
  preferences: Preferences;
  dark: boolean;
  onChange: (next: Preferences) => void;
}) {
  const id = useId();
  const reduced = useMedia('(prefers-reduced-motion: reduce)');
  const [large_text, set_large_text] = useState(String(preferences.largeMinimum));
  useEffect(() => set_large_text(String(preferences.largeMinimum)), [preferences.largeMinimum]);
  const set = <K extends keyof Preferences>(key: K, value: Preferences[K]): void => onChange({ ...preferences, [key]: value });

  return (
    <div className="settings-panels">
      <section className="panel settings-panel app-settings" aria-labelledby={`${id}-look`}>
        <PanelHeading icon="sun" id={`${id}-look`} title="Apariencia" text="Elige el tema y el movimiento de la interfaz." />
        <fieldset className="theme-fieldset">
          <legend>Tema de la aplicación</legend>
          <div className="theme-options">
            {themes.map((theme) => (
              <label className="theme-option" key={theme.value} data-theme-sample={theme.value}>
                <span className="theme-sample" aria-hidden="true">
                  <span className="theme-sample__side" />
                  <span className="theme-sample__bars">
                    <span />
                    <span />
                    <span />
                  </span>
                </span>
                <span className="theme-caption">
                  <input
                    type="radio"
                    name={`${id}-theme`}
                    value={theme.value}
                    checked={preferences.theme === theme.value}
                    aria-labelledby={`${id}-theme-${theme.value}-label`}
                    aria-describedby={`${id}-theme-${theme.value}`}
                    onChange={() => set('theme', theme.value)}
                  />
                  <span id={`${id}-theme-${theme.value}-label`}>{theme.label}</span>
                </span>
                <span className="theme-description" id={`${id}-theme-${theme.value}`}>
                  {theme.description}
                </span>
              </label>
            ))}
          </div>
        </fieldset>
        <p className="theme-status">Tema activo: {dark ? 'Oscuro' : 'Claro'}.</p>
        <fieldset className="motion-settings" aria-describedby={`${id}-motion-help`}>
          <legend>Animaciones</legend>
          {motions.map((motion) => (
            <label className="checkbox" key={motion.value}>
              <input
                type="radio"
                name={`${id}-motion`}
                value={motion.value}
                checked={preferences.motion === motion.value}
                onChange={() => set('motion', motion.value)}
              />
              {motion.label}
            </label>
          ))}
          <p className="muted" id={`${id}-motion-help`}>
            {reduced
              ? 'El sistema tiene desactivadas las animaciones. Puedes activarlas solo en Brenza desde aquí.'
              : 'Este ajuste se aplica a las ondas del rótulo, las transiciones y los indicadores de búsqueda.'}
          </p>
        </fieldset>
      </section>
      <section className="panel settings-panel" aria-labelledby={`${id}-search`}>
        <PanelHeading
          icon="scan"
          id={`${id}-search`}
          title="Preferencias de búsqueda"
          text="Estos valores se guardan para tus próximas búsquedas. Puedes ajustarlos al preparar un análisis."
        />
        <div className="settings-grid">
          <label className="checkbox">
            <input type="checkbox" checked={preferences.recursive} onChange={(e) => set('recursive', e.target.checked)} /> Incluir
            subcarpetas por defecto
          </label>
          <label className="field">
            Modo de duplicados
            <select value={preferences.mode} onChange={(e) => set('mode', e.target.value as Preferences['mode'])}>
              {mode_choices
                .filter((choice) => choice.mode !== 'custom')
                .map((choice) => (
                  <option key={choice.mode} value={choice.mode}>
                    {choice.title}
                  </option>
                ))}
            </select>
          </label>
          <label className="field">
            Similitud de fotografías
            <select
              value={preferences.similarity}
              onChange={(e) => set('similarity', e.target.value as Preferences['similarity'])}
            >
              {similarity_choices.map((choice) => (
                <option key={choice.level} value={choice.level}>
                  {choice.label}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            Actividad de duplicados y fotos
            <select
              value={preferences.cpuPercent}
              onChange={(e) => set('cpuPercent', Number(e.target.value) as Preferences['cpuPercent'])}
            >
              {[25, 50, 75, 100].map((n) => (
                <option key={n} value={n}>
                  {n}%
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            Tamaño mínimo de archivos grandes (MiB)
            <input
              type="number"
              min={0}
              max={large_limit}
              step={1}
              value={large_text}
              onChange={(e) => {
                const value = e.target.valueAsNumber;
                if (Number.isSafeInteger(value) && value >= 0 && value <= large_limit) {
                  set_large_text(e.target.value);
                  set('largeMinimum', value);
                } else {
                  set_large_text(e.target.value);
                }
              }}
              onBlur={() => set_large_text(String(preferences.largeMinimum))}
            />
          </label>
        </div>
      </section>
      <div>
        <button type="button" className="button secondary" onClick={() => onChange({ ...preference_defaults })}>
          <Icon name="refresh" size={18} /> Restablecer preferencias
        </button>
      </div>
    </div>
  );
}
