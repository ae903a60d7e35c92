// The choice of the file to keep in a similar pair and the move of the other one to the quarantine: what
// both comparison dialogs share. The host repeats every check; this only prevents the obvious refusals.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../shared/brand';
import { error_message } from '../errors';
import { refusal_text, type ResultFile, type ResultGroup } from '../results/results_model';
import { other_file } from './similar_model';

/** The texts that differ between the photo and the media dialog. */
export interface MoveTexts {
  keep: string;
  kept: string;
  ineligible: string;
  confirm: string;
  caution: string;
  acknowledge: string;
}

export const photo_move_texts: MoveTexts = {
  keep: 'Conservar esta foto',
  kept: 'Elegida para conservar',
  ineligible: 'La otra foto está protegida o su unidad no es compatible con la cuarentena.',
  confirm: 'Confirma qué foto quieres mover',
  caution: 'Las fotos parecidas pueden mostrar detalles distintos. Puedes restaurar la foto desde Cuarentena.',
  acknowledge: 'Entiendo que mover esta foto puede afectar a otra aplicación o a sus enlaces.',
};

export const media_move_texts: MoveTexts = {
  keep: 'Conservar este archivo',
  kept: 'Elegido para conservar',
  ineligible: 'El otro archivo está protegido o su unidad no es compatible con la cuarentena.',
  confirm: 'Confirma qué archivo quieres mover',
  caution: 'Los archivos parecidos pueden tener diferencias. Puedes restaurar el archivo desde Cuarentena.',
  acknowledge: 'Entiendo que mover este archivo puede afectar a otra aplicación o a sus enlaces.',
};

export interface QuarantineMoveOptions {
  id: number;
  pair: ResultGroup;
  /** Both images have loaded, or both players have their metadata. */
  loaded: boolean;
  /** The media dialog also keeps the primary button off until both players are ready. */
  primaryNeedsLoaded?: boolean;
  /** Runs as the review opens (the media dialog pauses its players). */
  onReview?: () => void;
  onMoved: (moved: ResultFile) => void;
}

export interface QuarantineMove {
  kept: ResultFile | null;
  other: ResultFile | null;
  reviewing: boolean;
  acknowledged: boolean;
  moving: boolean;
  error: string;
  /** The host's refusal of the move, naming the file, while the dialog shows it; '' otherwise. */
  refusal: string;
  set_error: (error: string) => void;
  set_acknowledged: (value: boolean) => void;
  /** Whether the keep buttons are enabled. */
  can_keep: boolean;
  keep: (file: ResultFile) => void;
  /** Whether the primary button is enabled. */
  can_go_on: boolean;
  /** The primary button: opens the review, or moves the other file while reviewing. */
  go_on: () => void;
  /** "Volver a comparar". */
  back: () => void;
}

export function useQuarantineMove({
  id,
  pair,
  loaded,
  primaryNeedsLoaded = false,
  onReview,
  onMoved,
}: QuarantineMoveOptions): QuarantineMove {
  const [kept_id, set_kept_id] = useState<number | null>(null);
  const [reviewing, set_reviewing] = useState(false);
  const [acknowledged, set_acknowledged] = useState(false);
  const [moving, set_moving] = useState(false);
  const [error, set_error] = useState('');
  const [refused, set_refused] = useState(false);
  const in_flight = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const kept = kept_id === null ? null : (pair.files.find((file) => file.id === kept_id) ?? null);
  const other = other_file(pair, kept_id);
  const can_keep = loaded && !reviewing && !moving;
  const can_go_on =
    !moving &&
    other !== null &&
    other.eligible &&
    !(reviewing && other.warning !== null && !acknowledged) &&
    !(primaryNeedsLoaded && !loaded);

  const keep = (file: ResultFile): void => {
    if (!can_keep) return;
    set_kept_id(file.id);
    set_error('');
    set_refused(false);
  };

  const go_on = (): void => {
    if (!can_go_on || !kept || !other || in_flight.current) return;
    if (!reviewing) {
      onReview?.();
      set_reviewing(true);
      return;
    }
    in_flight.current = true;
    set_moving(true);
    set_error('');
    set_refused(false);
    invoke('quarantine_file', { id, group: pair.index, file: other.id, acknowledge: acknowledged, keep: kept.id }).then(
      () => {
        in_flight.current = false;
        if (!alive.current) return;
        set_moving(false);
        onMoved(other);
      },
      (failure: unknown) => {
        in_flight.current = false;
        if (!alive.current) return;
        set_moving(false);
        set_error(error_message(failure));
        set_refused(true);
      },
    );
  };

  const back = (): void => {
    if (moving) return;
    set_reviewing(false);
    set_acknowledged(false);
    set_error('');
    set_refused(false);
  };

  return {
    kept,
    other,
    reviewing,
    acknowledged,
    moving,
    error,
    refusal: refused && other ? refusal_text(other, 'quarantine', error) : '',
    set_error: (text) => {
      set_error(text);
      set_refused(false);
    },
    set_acknowledged: (value) => {
      if (!moving) set_acknowledged(value);
    },
    can_keep,
    keep,
    can_go_on,
    go_on,
    back,
  };
}
