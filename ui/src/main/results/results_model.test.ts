// The results screen's rules: pagers, the choice of copies, folder grouping, thumbnails, review changes
// and the move dialog's state.
import { describe, expect, it } from 'vitest';
import {
  can_confirm,
  file_pager,
  files_by_folder,
  files_to_compare,
  group_pager,
  move_call,
  move_initial,
  move_reducer,
  review_change,
  toggle_choice,
  wants_thumbnail,
  type MoveAction,
  type MoveState,
  type ResultFile,
  type ResultGroup,
} from './results_model';

const file = (id: number, path = `/d/f${id}.txt`, warning: string | null = null): ResultFile => ({
  id, path, warning, eligible: true, modified: null, links: 1,
});

const group = (files: ResultFile[]): ResultGroup => ({
  index: 3, bytes: 10, recoverable: 10, copies: files.length, hidden: 0, files,
});

describe('pagers', () => {
  it.each([
    // offset, shown, total → range, previous, next (null: no pager)
    [0, 20, 20, null],
    [0, 20, 21, ['1–20 de 21', false, true]],
    [20, 1, 21, ['21–21 de 21', true, false]],
    [20, 20, 45, ['21–40 de 45', true, true]],
    [9980, 20, 12000, ['9981–10.000 de 12.000', true, true]],
  ] as const)('groups at %i, %i shown of %i', (offset, shown, total, expected) => {
    const pager = group_pager(offset, shown, total);
    expect(pager && [pager.range, pager.previous, pager.next]).toEqual(expected);
  });

  it('pages the files of a group and locks both buttons while loading', () => {
    expect(file_pager(0, 5, 5)).toEqual({ range: '1–5', previous: false, next: false });
    expect(file_pager(0, 50, 120)).toEqual({ range: '1–50', previous: false, next: true });
    // While a page is read the buttons stay enabled (they wait with aria-disabled, keeping the focus).
    expect(file_pager(50, 50, 120)).toEqual({ range: '51–100', previous: true, next: true });
    expect(file_pager(100, 20, 120)).toEqual({ range: '101–120', previous: true, next: false });
  });
});

describe('choice of copies', () => {
  it('adds up to two files and removes a chosen one', () => {
    const [a, b, c] = [file(0), file(1), file(2)];
    let chosen = toggle_choice([], a);
    chosen = toggle_choice(chosen, b);
    expect(toggle_choice(chosen, c).map((f) => f.id)).toEqual([0, 1]);
    expect(toggle_choice(chosen, a).map((f) => f.id)).toEqual([1]);
  });

  it('compares the chosen pair, or the first two with none chosen, never one alone', () => {
    const files = [file(0), file(1), file(2)];
    expect(files_to_compare([], group(files))?.map((f) => f.id)).toEqual([0, 1]);
    expect(files_to_compare([files[2]!, files[0]!], group(files))?.map((f) => f.id)).toEqual([2, 0]);
    expect(files_to_compare([files[2]!], group(files))).toBeNull();
    expect(files_to_compare([], group([file(0)]))).toBeNull();
  });
});

describe('layouts', () => {
  it('groups rows by folder in locale order, files in their given order', () => {
    const rows = [file(0, '/b/x.txt'), file(1, '/a/Ñ/y.txt'), file(2, '/b/a.txt'), file(3, '/Á/z.txt')];
    expect(files_by_folder(rows).map((g) => [g.folder, g.files.map((f) => f.id)])).toEqual([
      ['/Á/', [3]], ['/a/Ñ/', [1]], ['/b/', [0, 2]],
    ]);
  });

  it.each([
    ['/d/x.JPG', 200, true], ['/d/x.jpeg', 200, true], ['/d/x.webp', 200, true], ['/d/x.bmp', 200, true],
    ['/d/x.tif', 200, false], ['/d/png', 200, false], ['/d/x.png.txt', 200, false],
    // The host serves thumbnails of files up to 1 MiB, that size included.
    ['/d/x.jpg', 1_048_576, true], ['/d/x.jpg', 1_048_577, false], ['/d/x.png', 4_500_000, false],
  ])('%s of %d bytes asks for a thumbnail: %s', (path, bytes, wanted) => {
    expect(wants_thumbnail(path, bytes)).toBe(wanted);
  });
});

describe('review folder changes', () => {
  it('sends the unchecked folder in add and the sub-folders it covers in remove, in one change', () => {
    expect(review_change(['/d/Fotos/2020', '/e'], ['/e', '/d/Fotos'])).toEqual({ add: ['/d/Fotos'], remove: ['/d/Fotos/2020'] });
  });

  it('compares folders by key, so a trailing slash changes nothing', () => {
    expect(review_change(['/d/Fotos/'], ['/d/Fotos'])).toEqual({ add: [], remove: [] });
    expect(review_change(['/d/Fotos'], [])).toEqual({ add: [], remove: ['/d/Fotos'] });
  });
});

describe('move dialog', () => {
  const run = (actions: MoveAction[], from: MoveState = move_initial) => actions.reduce(move_reducer, from);
  const plain = file(4, '/d/copia.txt');
  const risky = file(5, '/d/lib.so', 'Componente de una aplicación.');
  const kept = file(6, '/e/copia.txt');

  it('opens with the given destination, no acknowledgement and no old texts', () => {
    const failed = run([
      { type: 'open', target: { group: 1, file: plain, kept: null }, destination: 'quarantine' },
      { type: 'start' },
      { type: 'failed', error: 'Hay otra operación de archivos en curso.' },
    ]);
    expect(failed).toMatchObject({ open: true, busy: false, error: 'Hay otra operación de archivos en curso.' });
    const again = run([{ type: 'open', target: { group: 1, file: risky, kept: null }, destination: 'recycle' }], failed);
    expect(again).toMatchObject({ destination: 'recycle', acknowledged: false, error: '', success: '' });
  });

  it('leaves a refusal naming its file in the page when the dialog closes after it, until the next action', () => {
    const failed = run([
      { type: 'open', target: { group: 1, file: plain, kept: null }, destination: 'quarantine' },
      { type: 'start' },
      { type: 'failed', error: 'La copia cambió.' },
    ]);
    const closed = run([{ type: 'close' }], failed);
    expect(closed).toMatchObject({ open: false, refusal: 'copia.txt no se guardó en cuarentena. La copia cambió.', success: '' });
    expect(run([{ type: 'close' }], closed).refusal).toBe('copia.txt no se guardó en cuarentena. La copia cambió.');
    expect(run([{ type: 'open', target: { group: 1, file: plain, kept: null }, destination: 'recycle' }], closed).refusal).toBe('');
    // A filter or a comparison takes away the outcome of the last move, a success as well as a refusal.
    expect(run([{ type: 'clear' }], closed)).toMatchObject({ refusal: '', success: '' });
    const moved = run([{ type: 'open', target: { group: 1, file: plain, kept: null }, destination: 'recycle' }, { type: 'start' }, { type: 'done' }]);
    expect(moved.success).toBe('copia.txt se envió a la Papelera.');
    expect(run([{ type: 'clear' }], moved)).toMatchObject({ refusal: '', success: '', success_destination: null });
    const cancelled = run([{ type: 'open', target: { group: 1, file: plain, kept: null }, destination: 'recycle' }, { type: 'close' }]);
    expect(cancelled.refusal).toBe('');
  });

  it('confirms a file with a warning only once the risk is acknowledged, and sends that', () => {
    let state = run([{ type: 'open', target: { group: 2, file: risky, kept: null }, destination: 'quarantine' }]);
    expect(can_confirm(state)).toBe(false);
    expect(run([{ type: 'start' }], state).busy).toBe(false);
    state = run([{ type: 'acknowledge', value: true }], state);
    expect(can_confirm(state)).toBe(true);
    expect(move_call(state, 9)).toEqual({
      command: 'quarantine_file', args: { id: 9, group: 2, file: 5, acknowledge: true },
    });
  });

  it('sends keep only when a copy was chosen, and false acknowledgement without a warning', () => {
    const state = run([{ type: 'open', target: { group: 0, file: plain, kept }, destination: 'recycle' }]);
    expect(move_call(state, 1)).toEqual({
      command: 'recycle_file', args: { id: 1, group: 0, file: 4, acknowledge: false, keep: 6 },
    });
    const alone = move_call(run([{ type: 'open', target: { group: 0, file: plain, kept: null }, destination: 'recycle' }]), 1);
    expect(alone?.args).not.toHaveProperty('keep');
  });

  it('locks every change and the closing while busy', () => {
    const busy = run([
      { type: 'open', target: { group: 0, file: risky, kept: null }, destination: 'recycle' },
      { type: 'acknowledge', value: true },
      { type: 'start' },
    ]);
    expect(busy.busy).toBe(true);
    expect(can_confirm(busy)).toBe(false);
    const after = run([{ type: 'destination', destination: 'quarantine' }, { type: 'acknowledge', value: false }, { type: 'close' }], busy);
    expect(after).toEqual(busy);
  });

  it.each([
    ['quarantine', 'copia.txt se guardó en cuarentena.'],
    ['recycle', 'copia.txt se envió a la Papelera.'],
  ] as const)('closes after a move to %s with its notice', (destination, text) => {
    const done = run([
      { type: 'open', target: { group: 0, file: plain, kept: null }, destination: 'recycle' },
      { type: 'destination', destination },
      { type: 'start' },
      { type: 'done' },
    ]);
    expect(done).toMatchObject({ open: false, busy: false, success: text, success_destination: destination });
  });
});
