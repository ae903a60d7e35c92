// A lazy tree of folders: a folder's subfolders are asked for when it is expanded, and dropped when it is
// folded. Checkboxes include or exclude a whole branch. Levels are indented up to `indented_levels`; deeper
// ones stand at the indentation of the last one and say their level.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../shared/brand';
import { folder_key, is_inside_folder, unique_roots } from './folders';
import { Icon } from './Icon';
import { indented_levels, level_name } from './levels';
import { PathText } from './PathText';
import './folder-tree.css';

export interface FolderNode {
  path: string;
  name: string;
  blocked: boolean;
}

export interface FolderTreeProps {
  roots: readonly string[];
  excluded: readonly string[];
  skipped?: readonly string[];
  recursive: boolean;
  hidden: boolean;
  system: boolean;
  busy: boolean;
  rootChecks: boolean;
  onToggle: (folder: string, checked: boolean) => void;
  /** Roots shown with the drive icon: the mount points of the drive list. */
  drive_roots?: readonly string[];
}

export function FolderTree(props: FolderTreeProps) {
  const roots = unique_roots(props.roots);
  return (
    <ul className="folder-tree" aria-label="Árbol de carpetas">
      {roots.map((root) => (
        <TreeNode key={folder_key(root)} node={{ path: root, name: root, blocked: false }} depth={0} props={props} />
      ))}
    </ul>
  );
}

type Listing = { state: 'loading' } | { state: 'error'; text: string } | { state: 'ready'; rows: FolderNode[] };

/** A box's name starts with what its row shows (the level, the folder's name, its notes), so that a user who
 *  says what they see reaches it; a subfolder's whole path follows, since names repeat across the tree. A
 *  chosen folder shows its whole path already. */
function box_name(node: { path: string; name: string }, depth: number, level: string, notes: readonly string[]): string {
  if (depth === 0) return [node.path, ...notes].join(' ');
  return `${[level, node.name, ...notes].filter((text) => text !== '').join(' ')} (${node.path})`;
}

function TreeNode({ node, depth, props }: { node: FolderNode; depth: number; props: FolderTreeProps }) {
  const [expanded, set_expanded] = useState(depth === 0);
  const [listing, set_listing] = useState<Listing>({ state: 'loading' });
  const [attempt, set_attempt] = useState(0);
  const request = useRef(0);
  const key = folder_key(node.path);
  const skipped = props.skipped ?? [];
  const skipped_here = skipped.some((folder) => is_inside_folder(node.path, folder));
  const under_exclusion = props.excluded.some(
    (folder) => folder_key(folder) !== key && is_inside_folder(node.path, folder),
  );
  const own_excluded = props.excluded.some((folder) => folder_key(folder) === key);
  const off = skipped_here || under_exclusion || own_excluded;
  const partial = !off && [...props.excluded, ...skipped].some(
    (folder) => folder_key(folder) !== key && is_inside_folder(folder, node.path),
  );
  const expandable = props.recursive && !node.blocked;
  const open = expanded && expandable;

  useEffect(() => {
    if (!open) return;
    const mine = ++request.current;
    set_listing({ state: 'loading' });
    invoke<FolderNode[]>('list_folder_children', { path: node.path, hidden: props.hidden, system: props.system }).then(
      (rows) => {
        if (request.current === mine) set_listing({ state: 'ready', rows });
      },
      (error: unknown) => {
        if (request.current === mine) set_listing({ state: 'error', text: error instanceof Error ? error.message : String(error) });
      },
    );
    return () => {
      // A reply after folding, unmounting or a newer request is dropped.
      request.current += 1;
    };
  }, [open, node.path, props.hidden, props.system, attempt]);

  const drive = depth === 0 && (props.drive_roots ?? []).some((root) => folder_key(root) === key);
  const with_check = depth > 0 || props.rootChecks;
  const level = level_name(depth);
  const notes = [node.blocked ? 'Protegida' : '', skipped_here ? 'Omitida al buscar' : ''].filter((text) => text !== '');
  const checkbox_ref = (element: HTMLInputElement | null): void => {
    if (element) element.indeterminate = partial;
  };

  return (
    <li>
      <div className={off || node.blocked ? 'tree-row tree-off' : 'tree-row'} title={node.path}>
        {expandable ? (
          <button
            type="button"
            className="tree-expand"
            aria-expanded={open}
            aria-label={(open ? 'Plegar ' : 'Desplegar ') + node.path}
            onClick={() => set_expanded(!expanded)}
          >
            <Icon name="chevron" size={16} />
          </button>
        ) : (
          <span className="tree-spacer" />
        )}
        <span className="tree-folder">
          <Icon name={drive ? 'drive' : 'folder'} size={18} />
        </span>
        {with_check ? (
          <label className="tree-label">
            {/* A chosen folder shows its whole path, a subfolder its name; each whole, over lines if need be. */}
            {depth === 0 ? (
              <PathText className="tree-name tree-name--path" path={node.name} />
            ) : level !== '' ? (
              // The level above the name, so that the name keeps the row's width.
              <span className="tree-text">
                <small className="tree-level">{level}</small>
                <span className="tree-name">{node.name}</span>
              </span>
            ) : (
              <span className="tree-name">{node.name}</span>
            )}
            {notes.map((note) => (
              <span key={note} className="tree-note">
                {note}
              </span>
            ))}
            <input
              ref={checkbox_ref}
              type="checkbox"
              aria-label={box_name(node, depth, level, notes)}
              checked={!off && !node.blocked}
              disabled={props.busy || under_exclusion || skipped_here || node.blocked}
              onChange={(event) => props.onToggle(node.path, event.target.checked)}
            />
          </label>
        ) : (
          <strong className="tree-label tree-root">
            <PathText path={node.name} />
          </strong>
        )}
      </div>
      {open && (
        <div className={depth + 1 > indented_levels ? 'tree-children tree-children--flat' : 'tree-children'}>
          {listing.state === 'loading' && (
            <p className="tree-status" role="status">
              Abriendo carpeta…
            </p>
          )}
          {listing.state === 'error' && (
            <p className="tree-status">
              {listing.text}{' '}
              <button type="button" className="button secondary" onClick={() => set_attempt(attempt + 1)}>
                Reintentar
              </button>
            </p>
          )}
          {listing.state === 'ready' &&
            (listing.rows.length === 0 ? (
              <p className="tree-status">Sin subcarpetas visibles</p>
            ) : (
              <ul>
                {listing.rows.map((child) => (
                  <TreeNode key={child.path} node={child} depth={depth + 1} props={props} />
                ))}
              </ul>
            ))}
        </div>
      )}
    </li>
  );
}
