// The first page: what the program does, the way into a search and the last completed analysis.
import { format_bytes } from '../../shared/brand';
import { Icon, type IconName } from '../components/Icon';
import { format_count, format_date_time } from '../format';
import type { Frame } from '../frame/frame_state';
import { is_scan_running, type ScanStatus } from '../progress/tracker';
import './home.css';

const guide: { icon: IconName; title: string; text: string }[] = [
  { icon: 'folder', title: '1. Elige dónde buscar', text: 'Puedes empezar con una sola carpeta o elegir varias.' },
  { icon: 'scan', title: '2. Deja que Brenza compare', text: 'La búsqueda solo lee los archivos. Puedes pausarla o cancelarla.' },
  { icon: 'check', title: '3. Decide qué conservar',
    text: 'Deja fuera las carpetas que prefieras proteger. Cada envío a la Papelera se confirma por separado.' },
];

function figures(last: ScanStatus | null): { icon: IconName; label: string; value: string | null }[] {
  const media = last?.mediaKind != null;
  const photos = last?.photos === true;
  const exact = last !== null && !media && !photos;
  return [
    { icon: 'chart', label: 'Datos incluidos', value: last ? format_bytes(last.dataBytes) : null },
    {
      icon: 'copy',
      label: media
        ? 'Parejas multimedia'
        : photos
          ? 'Parejas de fotos'
          : last?.possibleOnly
            ? 'Posibles copias adicionales'
            : 'Duplicados encontrados',
      value: last ? format_count(media || photos ? last.groups : last.duplicates) : null,
    },
    {
      icon: 'drive',
      label: 'Espacio recuperable',
      value: exact && !last.possibleOnly ? format_bytes(last.recoverable) : null,
    },
  ];
}

export function HomeScreen({ frame }: { frame: Frame }) {
  const progress = frame.scan.progress;
  const last = frame.scan.last_completed;
  const running = is_scan_running(progress);
  const scan_page = progress?.mediaKind ?? (progress?.photos ? 'photos' : 'exact');

  return (
    <div className="home">
      <p className="eyebrow">
        <span aria-hidden="true" />
        TARVIK BRENZA
      </p>
      <h1 tabIndex={-1}>Inicio</h1>
      <section className="panel home-intro" aria-labelledby="home-intro-title">
        <div>
          <p className="eyebrow">BÚSQUEDA DE COPIAS</p>
          <h2 id="home-intro-title">Encuentra tus archivos repetidos.</h2>
          <p className="home-text">
            Elige un disco o una carpeta y marca las ramas que quieres revisar. Brenza te mostrará las copias para que
            decidas qué conservar.
          </p>
          <div className="home-actions">
            <button
              type="button"
              className="button primary"
              onClick={() => {
                frame.set_setup_open(true);
                frame.go_to_page('exact');
              }}
            >
              Preparar análisis <Icon name="arrow" size={18} />
            </button>
            {progress && (
              <button
                type="button"
                className="button hero-secondary"
                onClick={() => {
                  frame.set_setup_open(false);
                  frame.go_to_page(scan_page);
                }}
              >
                {running ? 'Ver búsqueda en curso' : 'Ver últimos resultados'}
              </button>
            )}
          </div>
        </div>
        <div className="home-steps selection-example" aria-hidden="true">
          <p className="muted">Ejemplo de selección</p>
          <p className="example-drive">
            <Icon name="drive" size={18} /> /media/datos
          </p>
          <ul>
            {[
              ['Documentos', true],
              ['Juegos', false],
              ['Imágenes', true],
            ].map(([name, ticked]) => (
              <li key={String(name)}>
                <Icon name="folder" size={18} />
                <span>{name}</span>
                <span className={ticked ? 'example-check checked' : 'example-check'}>
                  {ticked && <Icon name="check" size={13} />}
                </span>
              </li>
            ))}
          </ul>
        </div>
      </section>
      <section className="home-guide" aria-labelledby="home-guide-title">
        <h2 id="home-guide-title">Cómo funciona</h2>
        <div className="guide-cards">
          {guide.map((card) => (
            <article className="panel" key={card.title}>
              <span className="panel-icon">
                <Icon name={card.icon} />
              </span>
              <h3>{card.title}</h3>
              <p>{card.text}</p>
            </article>
          ))}
        </div>
      </section>
      <section className="summary" aria-labelledby="home-summary-title">
        <div className="panel-heading">
          <h2 id="home-summary-title">Último análisis</h2>
          <span className="muted">
            <Icon name="clock" size={16} />{' '}
            {last?.finishedAt != null ? format_date_time(last.finishedAt) : 'Sin análisis previos'}
          </span>
        </div>
        <div className="stats">
          {figures(last).map((figure) => (
            <div className="stat" key={figure.icon}>
              <Icon name={figure.icon} />
              <span>{figure.label}</span>
              {figure.value === null ? (
                <strong>
                  <span aria-hidden="true">—</span>
                  <span className="visually-hidden">Sin datos</span>
                </strong>
              ) : (
                <strong>{figure.value}</strong>
              )}
            </div>
          ))}
        </div>
      </section>
    </div>
  );
}
