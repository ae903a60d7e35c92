// One recording in the media comparison: its clip player (or the clip's state), its tags and details,
// its path and warning, and the button that keeps it.
import type { ReactNode, Ref } from 'react';
import { Icon } from '../components/Icon';
import { file_name_of } from '../components/folders';
import type { ResultFile } from '../results/results_model';
import type { Clip } from './clip';
import { media_details, media_tags } from './media_lines';

export interface MediaSideProps {
  file: ResultFile;
  kind: 'video' | 'audio';
  clip: Clip;
  kept: boolean;
  /** The keep button. */
  keep: ReactNode;
  /** The player read the clip's metadata. */
  onLoaded: () => void;
  /** The player could not read or play the clip. */
  onFailed: () => void;
  /** The player started playing. */
  onPlay: () => void;
  player: Ref<HTMLMediaElement>;
}

export function MediaSide({ file, kind, clip, kept, keep, onLoaded, onFailed, onPlay, player }: MediaSideProps) {
  const name = file_name_of(file.path);
  const tags = media_tags(file.media);

  let stage;
  if (clip.error !== '') {
    stage = (
      <div className="alert" role="alert">
        <span>{clip.error}</span>
        <button type="button" className="button secondary" onClick={clip.retry}>
          <Icon name="refresh" size={17} /> Reintentar reproducción
        </button>
      </div>
    );
  } else if (clip.source === null) {
    stage = <p className="muted">Preparando reproducción…</p>;
  } else {
    const common = {
      src: clip.source,
      controls: true,
      preload: 'metadata',
      'aria-label': 'Reproductor de ' + name,
      onLoadedMetadata: onLoaded,
      onError: onFailed,
      onPlay,
    } as const;
    // A new element for every clip: a player never carries the state of the previous stretch.
    stage =
      kind === 'video' ? (
        <video key={clip.source} {...common} ref={player as Ref<HTMLVideoElement>} playsInline />
      ) : (
        <audio key={clip.source} {...common} ref={player as Ref<HTMLAudioElement>} />
      );
  }

  return (
    <section className={kept ? 'pair-side media-side kept-side' : 'pair-side media-side'} aria-label={name}>
      <h3 title={file.path}>
        <span>{name}</span>
      </h3>
      <div className={`media-player ${kind}`}>{stage}</div>
      {tags !== '' && <p className="meta-line media-tags">{tags}</p>}
      <p className="meta-line">{media_details(file.media)}</p>
      <p className="pair-path" title={file.path}>
        {file.path}
      </p>
      {file.warning && <p className="file-warning">{file.warning}</p>}
      {keep}
    </section>
  );
}
