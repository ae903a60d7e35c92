import { describe, expect, it } from 'vitest';
import { build_scan_options, FormError, scan_form_defaults, type ScanForm } from './options';

const roots = ['/home/ana/Fotos', '/media/usb'];
const form = (changes: Partial<ScanForm>): ScanForm => ({ ...scan_form_defaults, ...changes });
const local = (text: string): number => new Date(text).getTime();

const default_filters = {
  extensions: [],
  category: '',
  name: '',
  folder: '',
  unit: '',
  hidden: false,
  system: false,
  minCopies: 2,
};

/** The record of the default form, without subfolders. */
const default_options = {
  roots,
  recursive: false,
  mode: 'standard',
  sampleKib: 16,
  verifyBytes: false,
  excluded: [],
  indexLimitMib: 256,
  cpuPercent: 100,
  filters: default_filters,
};

describe('build_scan_options', () => {
  it('turns the default form into the exact options record, members in order', () => {
    const options = build_scan_options(form({}), roots, true);
    expect(JSON.stringify(options)).toBe(JSON.stringify({ ...default_options, recursive: true }));
  });

  it.each<[string, Partial<ScanForm>, Record<string, unknown>, Record<string, unknown>]>([
    ['custom mode keeps its sample and verification', { mode: 'custom', sampleKib: '64', verifyBytes: true },
      { mode: 'custom', sampleKib: 64, verifyBytes: true }, {}],
    ['a sample outside custom mode is ignored, the verification kept', { mode: 'deep', sampleKib: '999', verifyBytes: true },
      { mode: 'deep', sampleKib: 16, verifyBytes: true }, {}],
    ['budget and activity pass as numbers', { indexLimitMib: 1024, cpuPercent: 25 }, { indexLimitMib: 1024, cpuPercent: 25 }, {}],
    ['extensions split at commas, semicolons and spaces', { extensions: 'jpg; .PNG  pdf,' }, {},
      { extensions: ['jpg', '.PNG', 'pdf'] }],
    ['texts as typed', { category: 'image', name: 'Factura ', folder: 'Descargas', unit: '/media/usb' }, {},
      { category: 'image', name: 'Factura ', folder: 'Descargas', unit: '/media/usb' }],
    ['sizes in MiB become bytes', { minMib: '1.5', maxMib: '1.5' }, {}, { minBytes: 1_572_864, maxBytes: 1_572_864 }],
    ['a tiny size rounds to 0 bytes', { minMib: '0.0000001' }, {}, { minBytes: 0 }],
    ['dates cover the whole local day', { createdFrom: '2024-03-10', createdTo: '2024-03-10' }, {},
      { createdFrom: local('2024-03-10T00:00:00'), createdTo: local('2024-03-10T23:59:59.999') }],
    ['modification dates too', { modifiedFrom: '2023-01-01', modifiedTo: '2023-12-31' }, {},
      { modifiedFrom: local('2023-01-01T00:00:00'), modifiedTo: local('2023-12-31T23:59:59.999') }],
    ['hidden and system flags', { hidden: true, system: true }, {}, { hidden: true, system: true }],
    ['copies written 2.0 pass as 2', { minCopies: '2.0' }, {}, { minCopies: 2 }],
    ['the largest copies value', { minCopies: '1000000' }, {}, { minCopies: 1_000_000 }],
  ])('%s', (_, changes, top, filters) => {
    const options = build_scan_options(form(changes), roots, false);
    expect(options).toEqual({ ...default_options, ...top, filters: { ...default_filters, ...filters } });
  });

  it.each<[Partial<ScanForm>, string, (keyof ScanForm)[]]>([
    [{ minMib: 'diez' }, 'Introduce tamaños válidos en MiB.', ['minMib']],
    [{ maxMib: '-1' }, 'Introduce tamaños válidos en MiB.', ['maxMib']],
    [{ minMib: '1e300' }, 'Introduce tamaños válidos en MiB.', ['minMib']],
    [{ createdFrom: '2024-02-30x' }, 'Introduce fechas válidas.', ['createdFrom']],
    [{ modifiedTo: 'mañana' }, 'Introduce fechas válidas.', ['modifiedTo']],
    [{ minCopies: '' }, 'El mínimo debe ser de 2 a 1.000.000 de copias.', ['minCopies']],
    [{ minCopies: '1' }, 'El mínimo debe ser de 2 a 1.000.000 de copias.', ['minCopies']],
    [{ minCopies: '2.5' }, 'El mínimo debe ser de 2 a 1.000.000 de copias.', ['minCopies']],
    [{ minCopies: '1000001' }, 'El mínimo debe ser de 2 a 1.000.000 de copias.', ['minCopies']],
    [{ mode: 'custom', sampleKib: '3' }, 'El tamaño de muestra debe ser de 4 a 128 KiB.', ['sampleKib']],
    [{ mode: 'custom', sampleKib: '129' }, 'El tamaño de muestra debe ser de 4 a 128 KiB.', ['sampleKib']],
    [{ mode: 'custom', sampleKib: '' }, 'El tamaño de muestra debe ser de 4 a 128 KiB.', ['sampleKib']],
    [{ minMib: '10', maxMib: '5' }, 'El mínimo debe ser menor o igual al máximo.', ['minMib', 'maxMib']],
    [{ createdFrom: '2024-05-02', createdTo: '2024-05-01' }, 'El mínimo debe ser menor o igual al máximo.',
      ['createdFrom', 'createdTo']],
    [{ modifiedFrom: '2024-05-02', modifiedTo: '2024-05-01' }, 'El mínimo debe ser menor o igual al máximo.',
      ['modifiedFrom', 'modifiedTo']],
    // Every pair out of order is named.
    [{ minMib: '10', maxMib: '5', modifiedFrom: '2024-05-02', modifiedTo: '2024-05-01' },
      'El mínimo debe ser menor o igual al máximo.', ['minMib', 'maxMib', 'modifiedFrom', 'modifiedTo']],
    // The first failing check wins: sizes come before copies.
    [{ minMib: 'x', minCopies: '1' }, 'Introduce tamaños válidos en MiB.', ['minMib']],
    [{ minCopies: '1', mode: 'custom', sampleKib: '1' }, 'El mínimo debe ser de 2 a 1.000.000 de copias.', ['minCopies']],
  ])('refuses %j with its message, naming the fields it concerns', (changes, message, fields) => {
    let refusal: unknown;
    try {
      build_scan_options(form(changes), roots, true);
    } catch (error) {
      refusal = error;
    }
    expect(refusal).toBeInstanceOf(FormError);
    expect(refusal).toMatchObject({ message, fields });
  });
});
