import { describe, expect, it } from 'vitest';
import { middle_parts, name_pieces, parent_of, path_pieces, relative_path } from './paths';

describe('path_pieces', () => {
  it.each([
    ['/home/ana/fotos/foto_2.jpg', ['/', 'home/', 'ana/', 'fotos/', 'foto_2.jpg']],
    ['/media/datos/factura_10.pdf', ['/', 'media/', 'datos/', 'factura_10.pdf']],
    ['Organizado/Documentos/', ['Organizado/', 'Documentos/']],
    ['C:\\Fotos\\a b.jpg', ['C:\\', 'Fotos\\', 'a b.jpg']],
    ['nombre.txt', ['nombre.txt']],
    ['', []],
  ])('%s breaks only after its separators', (path, pieces) => {
    expect(path_pieces(path)).toEqual(pieces);
    expect(path_pieces(path).join('')).toBe(path);
  });
});

describe('relative_path', () => {
  it.each([
    ['/home/ana/ordenar/foto.jpg', '/home/ana/ordenar', 'foto.jpg'],
    ['/home/ana/ordenar/Organizado/Imágenes/foto.jpg', '/home/ana/ordenar/', 'Organizado/Imágenes/foto.jpg'],
    ['/home/ana/ordenar2/foto.jpg', '/home/ana/ordenar', '/home/ana/ordenar2/foto.jpg'],
    ['/home/ana/ordenar', '/home/ana/ordenar', '/home/ana/ordenar'],
    ['/srv/otra/foto.jpg', '/home/ana', '/srv/otra/foto.jpg'],
    ['/etc/nota.txt', '/', 'etc/nota.txt'],
    ['/etc/nota.txt', '', '/etc/nota.txt'],
  ])('%s from %s is %s', (path, folder, shown) => {
    expect(relative_path(path, folder)).toBe(shown);
  });
});

describe('middle_parts', () => {
  it.each([
    ['/media/ana/Disco externo de copias', '/media/ana', '/Disco externo de copias'],
    ['/run/media/ana/USB/', '/run/media/ana', '/USB/'],
    ['/media', '', '/media'],
    ['/', '', '/'],
    ['datos', '', 'datos'],
  ])('%s keeps its last name whole', (path, head, tail) => {
    expect(middle_parts(path)).toEqual({ head, tail });
  });
});

describe('parent_of', () => {
  it.each([
    ['/home/ana/2023/foto.jpg', '/home/ana/2023'],
    ['/home/ana/2024/foto.jpg', '/home/ana/2024'],
    ['/foto.jpg', '/'],
    ['foto.jpg', 'foto.jpg'],
  ])('the folder of %s is %s', (path, folder) => expect(parent_of(path)).toBe(folder));
});

describe('name_pieces', () => {
  it.each([
    ['factura_10_proveedor_principal_enero.pdf', ['factura_', '10_', 'proveedor_', 'principal_', 'enero.pdf']],
    ['informe-final v2.docx', ['informe-', 'final ', 'v2.docx']],
    ['copia.de.seguridad.tar.gz', ['copia.', 'de.', 'seguridad.', 'tar.gz']],
    // The word before the extension is glued to it even through a separator.
    ['notas_.txt', ['notas_.txt']],
    ['a__b.txt', ['a__', 'b.txt']],
    ['.bashrc', ['.bashrc']],
    ['.config_local', ['.config_', 'local']],
    ['IMG1037', ['IMG1037']],
    ['fin_', ['fin_']],
    ['', []],
  ])('%s breaks at its separators and never before its last extension', (name, pieces) => {
    expect(name_pieces(name)).toEqual(pieces);
    expect(name_pieces(name).join('')).toBe(name);
  });
});
