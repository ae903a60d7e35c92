// The empty folders as a tree: a folder that holds only listed empty folders opens onto them. Each level is
// indented up to `indented_levels`; deeper levels stand at the indentation of the last one and say their
// level, so that a long chain keeps its names readable in a narrow window.
import { file_name_of } from '../components/folders';
import { Icon } from '../components/Icon';
import { indented_levels, level_name } from '../components/levels';
import { nest_empty_folders, type EmptyFolder, type EmptyNode } from './report';

/** "Nivel N" for a level deeper than those indented; nothing for the others. */
function Level({ depth }: { depth: number }) {
  const level = level_name(depth);
  return level ? <small className="empty-level">{level}</small> : null;
}

function EmptyEntry({ node, depth, open }: { node: EmptyNode; depth: number; open: (path: string) => void }) {
  const { path, children } = node.folder;
  const name = depth === 0 ? path : file_name_of(path);
  if (node.children.length > 0) {
    return (
      <li>
        <details className="empty-branch">
          <summary title={path}>
            <Icon name="chevron" size={16} className="disclosure" />
            <Icon name="folder" size={18} />
            <span className="empty-branch__text">
              <Level depth={depth} />
              <strong>{name}</strong>
              <small className="muted">Solo contiene carpetas vacías</small>
            </span>
          </summary>
          <ul className={depth + 1 > indented_levels ? 'empty-level--flat' : undefined}>
            {node.children.map((child) => (
              <EmptyEntry key={child.folder.path} node={child} depth={depth + 1} open={open} />
            ))}
          </ul>
        </details>
      </li>
    );
  }
  return (
    <li className="empty-row">
      <Icon name="folder" size={18} />
      <span className="file-row__text">
        <Level depth={depth} />
        <strong title={path}>{name}</strong>
        <small className="muted">{children > 0 ? 'Solo contiene carpetas vacías' : 'Vacía'}</small>
      </span>
      <button type="button" className="icon-button" aria-label={'Abrir ' + path} title="Abrir carpeta" onClick={() => open(path)}>
        <Icon name="folder" size={16} />
      </button>
    </li>
  );
}

export function EmptyFoldersTree({ folders, open }: { folders: readonly EmptyFolder[]; open: (path: string) => void }) {
  return (
    <ul className="empty-tree" aria-label="Carpetas vacías encontradas">
      {nest_empty_folders(folders).map((node) => (
        <EmptyEntry key={node.folder.path} node={node} depth={0} open={open} />
      ))}
    </ul>
  );
}
