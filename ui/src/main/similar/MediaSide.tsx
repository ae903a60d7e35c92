// One recording in the media comparison: the side of the pair with its clip player (or the clip's state),
// its tags and its details.
import type { Ref } from 'react';
import { Icon } from '../components/Icon';
import { file_name_of } from '../components/folders';
import type { ResultFile } from '../results/results_model';
import type { Clip } from './clip';
import { media_details, media_tags } from './media_lines';
import { PairSide } from './QuarantineReview';
import { media_move_texts, type QuarantineMove } from './useQuarantineMove';

export interface MediaSideProps {
  file: ResultFile;
  kind: 'video' | 'audio';
  clip: Clip;
  move: QuarantineMove;
  /** The player read the clip's metadata. */
  onLoaded: () => void;
  /** The player could not read or play the clip. */
  onFailed: () => void;
  /** The player started playing. */
  onPlay: () => void;
  player: Ref<HTMLMediaElement>;
}

export function MediaSide({ file, kind, clip, move, onLoaded, onFailed, onPlay, player }: MediaSideProps) {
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
    // Preparing a clip takes the host a few seconds: show that it is at work.
    stage = (
      <div className="clip-preparing">
        <div
          className="progress-meter__track"
          role="progressbar"
          aria-label={'Preparando reproducción de ' + file_name_of(file.path)}
          data-mode="search"
        >
          <span className="progress-meter__fill" />
        </div>
        <p className="muted" role="status">
          Preparando reproducción…
        </p>
      </div>
    );
  } else {
    const common = {
      src: clip.source,
      controls: true,
      preload: 'metadata',
      'aria-label': 'Reproductor de ' + file_name_of(file.path),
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
    <PairSide file={file} move={move} texts={media_move_texts}>
      <div className={`media-player ${kind}`}>{stage}</div>
      {tags !== '' && <p className="meta-line media-tags">{tags}</p>}
      <p className="meta-line">{media_details(file.media)}</p>
    </PairSide>
  );
}
