// The storage tools' page-side logic: typed sizes, the options sent, picked locations, grouping,
// distribution, the folder filter and the nesting of empty folders.
import { describe, expect, it } from 'vitest';
import {
  count_label,
  distribution,
  group_files,
  inspect_options,
  minimum_bytes,
  nest_empty_folders,
  picked_locations,
  visible_files,
  type EmptyFolder,
  type LargeFile,
  type ToolForm,
} from './report';

const form: ToolForm = { recursive: true, minimum: '1.5', name: 'copia', rule: 'extension' };

const file = (path: string, bytes: number, extension: string, category = 'other'): LargeFile => ({
  path,
  bytes,
  parent: path.slice(0, path.lastIndexOf('/')) || '/',
  extension,
  category,
});

describe('minimum size', () => {
  it.each([
    ['', 0],
    ['1.5', 1572864],
    [' 2 ', 2097152],
    ['0', 0],
    ['abc', null],
    ['-1', null],
    ['1e300', null],
    ['Infinity', null],
  ])('%j gives %j', (text, bytes) => {
    expect(minimum_bytes(text)).toBe(bytes);
  });
});

describe('options of inspect', () => {
  it('sends only the members each tool uses', () => {
    expect(inspect_options('large', ['/a'], form)).toEqual({
      kind: 'large', roots: ['/a'], recursive: true, minBytes: 1572864, name: 'copia',
    });
    expect(inspect_options('large', ['/a'], { ...form, minimum: '', name: '' })).toEqual({
      kind: 'large', roots: ['/a'], recursive: true, minBytes: 0, name: '',
    });
    expect(inspect_options('empty', ['/a', '/b'], form)).toEqual({ kind: 'empty', roots: ['/a', '/b'], recursive: true });
    expect(inspect_options('organize', ['/a'], { ...form, recursive: false })).toEqual({
      kind: 'organize', roots: ['/a'], recursive: false, rule: 'extension',
    });
  });

  it('refuses a minimum that is no size', () => {
    expect(() => inspect_options('large', ['/a'], { ...form, minimum: 'abc' })).toThrow('Introduce un tamaño válido.');
    // The other tools do not read the field.
    expect(() => inspect_options('empty', ['/a'], { ...form, minimum: 'abc' })).not.toThrow();
  });
});

describe('picked locations', () => {
  it('the organiser keeps one folder; the others append without repeats', () => {
    expect(picked_locations('organize', ['/a'], ['/b', '/c'])).toEqual(['/b']);
    expect(picked_locations('large', ['/a', '/b'], ['/b', '/c'])).toEqual(['/a', '/b', '/c']);
    expect(picked_locations('empty', [], ['/x'])).toEqual(['/x']);
    expect(picked_locations('empty', ['/x'], [])).toEqual(['/x']);
  });
});

describe('count labels', () => {
  it('uses the singular for one and groups thousands', () => {
    expect(count_label(1, 'archivo revisado', 'archivos revisados')).toBe('1 archivo revisado');
    expect(count_label(0, 'carpeta', 'carpetas')).toBe('0 carpetas');
    expect(count_label(12345, 'archivo', 'archivos')).toBe('12.345 archivos');
  });
});

describe('large files view', () => {
  const files = [
    file('/media/usb/videos/a.mkv', 900, 'mkv', 'video'),
    file('/home/u/LEEME', 500, '', 'other'),
    file('/home/u/fotos/b.jpg', 400, 'jpg', 'image'),
    file('/srv/red/c.mkv', 300, 'mkv', 'video'),
  ];
  const drives = ['/', '/media/usb'];

  it.each([
    ['none', [['', 4]]],
    ['extension', [['.mkv', 2], ['Sin extensión', 1], ['.jpg', 1]]],
    ['folder', [['/media/usb/videos', 1], ['/home/u', 1], ['/home/u/fotos', 1], ['/srv/red', 1]]],
    ['drive', [['/media/usb', 1], ['/', 3]]],
  ] as const)('grouping %s follows the largest file of each group', (grouping, expected) => {
    const groups = group_files(files, grouping, drives);
    expect(groups.map((g) => [g.key, g.files.length])).toEqual(expected);
  });

  it('files under no listed drive group under "Red"', () => {
    expect(group_files(files, 'drive', ['/media/usb']).map((g) => g.key)).toEqual(['/media/usb', 'Red']);
  });

  it('sums the sizes per category, largest first', () => {
    expect(distribution(files)).toEqual([
      { category: 'video', bytes: 1200 },
      { category: 'other', bytes: 500 },
      { category: 'image', bytes: 400 },
    ]);
  });

  it('hides the files of hidden branches, by whole folder names', () => {
    expect(visible_files(files, ['/home/u']).map((f) => f.path)).toEqual(['/media/usb/videos/a.mkv', '/srv/red/c.mkv']);
    expect(visible_files(files, ['/home/u/fot'])).toHaveLength(4);
    expect(visible_files(files, ['/'])).toEqual([]);
  });
});

describe('empty folders', () => {
  it('nests an entry under its listed parent and keeps the list order', () => {
    const folders: EmptyFolder[] = [
      { path: '/d/a', parent: '/d', children: 2 },
      { path: '/d/a/x', parent: '/d/a', children: 0 },
      { path: '/e', parent: '/', children: 0 },
      { path: '/d/a/y', parent: '/d/a', children: 1 },
      { path: '/d/a/y/z', parent: '/d/a/y', children: 0 },
    ];
    const tree = nest_empty_folders(folders);
    const shape = (nodes: ReturnType<typeof nest_empty_folders>): unknown =>
      nodes.map((n) => [n.folder.path, shape(n.children)]);
    expect(shape(tree)).toEqual([
      ['/d/a', [['/d/a/x', []], ['/d/a/y', [['/d/a/y/z', []]]]]],
      ['/e', []],
    ]);
  });
});
