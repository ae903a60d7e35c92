// Paths as the pages show them: breakable only after a separator, or shortened in the middle on one line.
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { view_per_test } from '../test_view';
import { MiddlePath, PathText, TextWithPaths } from './PathText';

const view = view_per_test();

describe('PathText', () => {
  it('offers a line break after each separator, and inside the file name only at its own separators', async () => {
    await act(async () => view.root.render(<PathText path="/home/ana/fotos/informe_anual_2024.pdf" />));
    const text = view.element.querySelector('.path-text')!;
    expect(text.textContent).toBe('/home/ana/fotos/informe_anual_2024.pdf');
    expect(text.innerHTML).toBe(
      '/<wbr>home/<wbr>ana/<wbr>fotos/<wbr>informe_<wbr>anual_<wbr>2024.pdf',
    );
    expect(text.getAttribute('title')).toBeNull();
  });

  it('offers breaks inside a folder name at its own separators too', async () => {
    await act(async () => view.root.render(<PathText path="/datos/Facturas_y_contratos 2024/acta-final.txt" />));
    expect(view.element.querySelector('.path-text')!.innerHTML).toBe(
      '/<wbr>datos/<wbr>Facturas_<wbr>y_<wbr>contratos <wbr>2024/<wbr>acta-<wbr>final.txt',
    );
  });

  it('shows a relative path with the full one as its tooltip', async () => {
    await act(async () =>
      view.root.render(<PathText path="/home/ana/ordenar/Organizado/factura_10.pdf" shown="Organizado/factura_10.pdf" title />),
    );
    const text = view.element.querySelector('.path-text')!;
    expect(text.textContent).toBe('Organizado/factura_10.pdf');
    expect(text.getAttribute('title')).toBe('/home/ana/ordenar/Organizado/factura_10.pdf');
  });
});

describe('MiddlePath', () => {
  it('gives way at the start of a long mount point and keeps its last name, with all of it as the tooltip', async () => {
    const root = '/media/ana/Copias de seguridad del portátil';
    await act(async () => view.root.render(<MiddlePath path={root} />));
    const path = view.element.querySelector('.middle-path')!;
    expect(path.getAttribute('title')).toBe(root);
    expect(path.querySelector('.middle-path__head')?.textContent).toBe('/media/ana');
    expect(path.querySelector('.middle-path__tail')?.textContent).toBe('/Copias de seguridad del portátil');
    expect(path.textContent).toBe(root);
  });
});

describe('TextWithPaths', () => {
  it('lets each word of a notice break as a path does, and keeps the sentence as it is', async () => {
    const text = 'Archivo restaurado en /home/ana/informe_anual_2024.pdf';
    await act(async () => view.root.render(<TextWithPaths text={text} />));
    const shown = view.element.querySelector('.text-with-paths')!;
    expect(shown.textContent).toBe(text);
    expect(shown.innerHTML).toBe('Archivo restaurado en /<wbr>home/<wbr>ana/<wbr>informe_<wbr>anual_<wbr>2024.pdf');
  });
});
