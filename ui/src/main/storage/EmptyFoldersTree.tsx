// The empty folders as a tree: a folder that holds only listed empty folders opens onto them.
import { file_name_of } from '../components/folders';
import { Icon } from '../components/Icon';
import { nest_empty_folders, type EmptyFolder, type EmptyNode } from './report';

function EmptyEntry({ node, top, open }: { node: EmptyNode; top: boolean; open: (path: string) => void }) {
  const { path, children } = node.folder;
  const name = top ? path : file_name_of(path);
  if (node.children.length > 0) {
    return (
      <li>
        <details className="empty-branch">
          <summary title={path}>
            <Icon name="chevron" size={16} className="disclosure" />
            <Icon name="folder" size={18} />
            <strong>{name}</strong>
            <small className="muted">Solo contiene carpetas vacías</small>
          </summary>
          <ul>
            {node.children.map((child) => (
              <EmptyEntry key={child.folder.path} node={child} top={false} open={open} />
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
        <EmptyEntry key={node.folder.path} node={node} top={true} open={open} />
      ))}
    </ul>
  );
}
