// The two text lines under each player: the recording's tags and its technical details.
import { format_bytes } from '../../shared/brand';
import type { MediaInfo } from '../results/results_model';
import { format_clip_time } from './similar_model';

/** Title and artist, those that are known, joined by " · "; empty when neither is. */
export function media_tags(media: MediaInfo | undefined): string {
  if (!media) return '';
  return [media.title, media.artist].filter((part): part is string => !!part).join(' · ');
}

const known = (value: number | null | undefined): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value > 0;

/** Duration, container, codec and size, then the picture size, frame rate and bit rate when known. */
export function media_details(media: MediaInfo | undefined): string {
  if (!media) return '';
  const parts = [format_clip_time(media.duration), media.format, media.codec, format_bytes(media.size)].filter(
    (part) => part !== '',
  );
  if (known(media.width) && known(media.height)) parts.push(`${media.width} × ${media.height} px`);
  if (known(media.fps)) parts.push(`${Math.round(media.fps)} fps`);
  if (known(media.bitrate)) parts.push(`${Math.round(media.bitrate / 1000)} kb/s`);
  return parts.join(' · ');
}
