import { describe, expect, it } from 'vitest';
import { add_locations, file_name_of, folder_key, is_inside_folder, toggle_exclusion, unique_roots } from './folders';

describe('folder keys', () => {
  it.each([
    ['/a/Fotos', '/a/Fotos'],
    ['/a/Fotos///', '/a/Fotos'],
    ['/', ''],
    ['/a/con\\barra', '/a/con\\barra'],
  ])('%s has the key %s', (folder, key) => expect(folder_key(folder)).toBe(key));

  it.each([
    ['/a/Fotos', '/a/Fotos', true],
    ['/a/Fotos/2019', '/a/Fotos/', true],
    ['/a/Fotos2', '/a/Fotos', false],
    ['/a/fotos', '/a/Fotos', false],
    ['/a/Fotos', '/a/Fotos/2019', false],
    ['/a/Fotos\\2019', '/a/Fotos', false],
    ['/cualquier/cosa', '/', true],
    ['/', '/', true],
  ])('%s inside %s is %s', (a, b, inside) => expect(is_inside_folder(a, b)).toBe(inside));
});

describe('toggle_exclusion', () => {
  it('unchecking a folder replaces the exclusions below it by itself', () => {
    expect(toggle_exclusion(['/d/Fotos/2019', '/d/Otros'], '/d/Fotos', false)).toEqual(['/d/Otros', '/d/Fotos']);
  });
  it('checking a folder includes its whole branch again', () => {
    expect(toggle_exclusion(['/d/Fotos', '/d/Fotos2'], '/d/Fotos', true)).toEqual(['/d/Fotos2']);
    expect(toggle_exclusion(['/d/Fotos/2019/a', '/d/Fotos/2020'], '/d/Fotos/', true)).toEqual([]);
  });
  it('keeps a sibling whose name starts with the same letters and a folder differing in case', () => {
    expect(toggle_exclusion(['/a/Fotos2', '/a/fotos'], '/a/Fotos', false)).toEqual(['/a/Fotos2', '/a/fotos', '/a/Fotos']);
  });
});

describe('locations and names', () => {
  it('adds new folders at the end and keeps exact duplicates out', () => {
    expect(add_locations(['/a', '/b'], ['/b', '/c', '/a/', '/c'])).toEqual(['/a', '/b', '/c', '/a/']);
  });
  it('makes tree roots unique by key: the first place, the last text', () => {
    expect(unique_roots(['/a/Fotos', '/b', '/a/Fotos/', '/a/fotos'])).toEqual(['/a/Fotos/', '/b', '/a/fotos']);
  });
  it.each([
    ['/home/ana/foto.jpg', 'foto.jpg'],
    ['C:\\datos\\x.txt', 'x.txt'],
    ['/home/ana/', '/home/ana/'],
  ])('the name of %s is %s', (path, name) => expect(file_name_of(path)).toBe(name));
});
