// The pages of the main window, in sidebar order.
import type { IconName } from '../components/Icon';

export type PageId =
  | 'home' | 'exact' | 'photos' | 'video' | 'audio' | 'large' | 'empty' | 'organize' | 'history' | 'quarantine'
  | 'settings';

export interface PageInfo {
  id: PageId;
  name: string;
  icon: IconName;
  group: string;
  lead: string | null;
}

export const pages: readonly PageInfo[] = [
  { id: 'home', name: 'Inicio', icon: 'home', group: 'Análisis', lead: null },
  { id: 'exact', name: 'Buscar duplicados', icon: 'copy', group: 'Análisis',
    lead: 'Busca copias idénticas por contenido, aunque tengan otro nombre o extensión.' },
  { id: 'photos', name: 'Fotografías similares', icon: 'image', group: 'Análisis',
    lead: 'Encuentra fotografías visualmente parecidas y compáralas antes de decidir cuál conservar.' },
  { id: 'video', name: 'Vídeos similares', icon: 'video', group: 'Análisis',
    lead: 'Compara grabaciones aunque se hayan recomprimido o guardado en otro formato.' },
  { id: 'audio', name: 'Audios similares', icon: 'audio', group: 'Análisis',
    lead: 'Encuentra versiones de una grabación aunque estén guardadas en formatos distintos.' },
  { id: 'large', name: 'Archivos grandes', icon: 'drive', group: 'Organización',
    lead: 'Encuentra los archivos que más espacio ocupan y localízalos por nombre, tamaño o carpeta.' },
  { id: 'empty', name: 'Carpetas vacías', icon: 'folder', group: 'Organización',
    lead: 'Revisa carpetas vacías y estructuras que contienen únicamente otras carpetas vacías.' },
  { id: 'organize', name: 'Organizador de archivos', icon: 'sort', group: 'Organización',
    lead: 'Previsualiza cómo se clasificarían los archivos de una ubicación.' },
  { id: 'history', name: 'Historial', icon: 'history', group: 'Gestión',
    lead: 'Consulta los análisis anteriores y su actividad.' },
  { id: 'quarantine', name: 'Cuarentena', icon: 'lock', group: 'Gestión', lead: null },
  { id: 'settings', name: 'Configuración', icon: 'settings', group: 'Gestión', lead: null },
];

export function page_info(id: PageId): PageInfo {
  return pages.find((page) => page.id === id)!;
}

export const analysis_pages: readonly PageId[] = ['exact', 'photos', 'video', 'audio'];
export const tool_pages: readonly PageId[] = ['large', 'empty', 'organize'];

export const nav_groups: readonly { label: string; ids: readonly PageId[] }[] = [
  { label: 'Tu espacio', ids: ['home', 'exact', 'photos', 'video', 'audio', 'quarantine'] },
  { label: 'Herramientas', ids: ['large', 'empty', 'organize', 'history'] },
];
