// The panels of the photo, video and audio pages.
import { useId } from 'react';
import { PanelHeading } from '../components/PanelHeading';
import type { Frame } from '../frame/frame_state';
import { similarity_choices } from './options';

export function PhotoLevelPanel({ frame }: { frame: Frame }) {
  const id = useId();
  return (
    <section className="panel photo-level" aria-labelledby={id}>
      <PanelHeading
        icon="image"
        id={id}
        title="Nivel de similitud"
        text={<span id={`${id}-help`}>Elige cuánto se deben parecer las fotos para mostrarlas juntas.</span>}
      />
      <div className="photo-choices" role="radiogroup" aria-labelledby={id} aria-describedby={`${id}-help`}>
        {similarity_choices.map((choice) => (
          <label className="choice" key={choice.level}>
            <input
              type="radio"
              name={`${id}-level`}
              checked={frame.photo_level === choice.level}
              onChange={() => frame.set_photo_level(choice.level)}
            />
            <span>
              <strong>{choice.label}</strong>
              <span className="mode-note">{choice.description}</span>
            </span>
          </label>
        ))}
      </div>
      <p className="muted">JPEG, PNG, BMP y WebP si el sistema admite el formato. Hasta 20 MiB por foto.</p>
    </section>
  );
}

export function MediaSetupPanel({ kind }: { kind: 'video' | 'audio' }) {
  const id = useId();
  return (
    <section className="panel media-setup" aria-labelledby={id}>
      <PanelHeading
        icon={kind}
        id={id}
        title={kind === 'video' ? 'Comparación de fotogramas' : 'Comparación de huellas acústicas'}
        text="Brenza comprueba la duración y toma muestras en distintos puntos de cada archivo."
      />
      <p className="muted">
        {kind === 'video'
          ? 'Formatos habituales como MP4, MOV, MKV, WebM y AVI.'
          : 'Formatos habituales como MP3, WAV, FLAC, Ogg, Opus y M4A.'}{' '}
        Las parejas son propuestas para revisar.
      </p>
    </section>
  );
}
