// A small picture of an image file, asked for once when its row nears the view; a file the host makes no
// thumbnail of keeps the icon without asking, and any failure keeps it too.
import { useEffect, useRef, useState } from 'react';
import { decode_preview, release_preview } from '../components/preview';
import { Icon } from '../components/Icon';
import { wants_thumbnail, type ResultFile } from './results_model';

export function ResultThumbnail({
  id,
  group,
  bytes,
  file,
}: {
  id: number;
  group: number;
  /** The size of each file of the group. */
  bytes: number;
  file: ResultFile;
}) {
  const box = useRef<HTMLSpanElement>(null);
  const [near, set_near] = useState(false);
  const [url, set_url] = useState<string | null>(null);
  const wanted = wants_thumbnail(file.path, bytes);

  useEffect(() => {
    set_near(false);
    const element = box.current;
    if (!wanted || !element || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) {
          observer.disconnect();
          set_near(true);
        }
      },
      { rootMargin: '80px' },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [wanted, id, group, file.id]);

  useEffect(() => {
    if (!near) return;
    let current = true;
    let held: string | null = null;
    decode_preview(id, group, file.id, 0, true).then(
      (preview) => {
        if (!current || preview.kind !== 'image' || !preview.url) {
          release_preview(preview);
          return;
        }
        held = preview.url;
        set_url(preview.url);
      },
      () => undefined,
    );
    return () => {
      current = false;
      if (held) URL.revokeObjectURL(held);
      set_url(null);
    };
  }, [near, id, group, file.id]);

  return (
    <span ref={box} className="result-thumbnail">
      {url ? <img src={url} alt="" onError={() => set_url(null)} /> : <Icon name="copy" size={26} />}
    </span>
  );
}
