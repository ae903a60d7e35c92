// Routing: the current page's content, created afresh on every page switch.
import type { Preferences } from '../../shared/brand';
import { HomeScreen } from '../home/HomeScreen';
import { HistoryPage } from '../history/HistoryPage';
import { QuarantinePage } from '../quarantine/QuarantinePage';
import { SettingsScreen } from '../settings/SettingsScreen';
import { StorageToolPage } from '../storage/StorageToolPage';
import { AnalysisPage } from './AnalysisPage';
import type { Frame } from './frame_state';
import { analysis_pages, page_info, tool_pages } from './pages';
import type { ToolRoots } from './frame_state';

export function PageArea({ frame, onPreferences }: { frame: Frame; onPreferences: (next: Preferences) => void }) {
  const info = page_info(frame.page);
  if (info.id === 'home') {
    return (
      <div className="content">
        <HomeScreen frame={frame} />
      </div>
    );
  }
  const analysis = analysis_pages.includes(info.id);
  return (
    <div className="content">
      {analysis ? (
        <AnalysisPage frame={frame} info={info} />
      ) : (
        <>
          <div className="page-title">
            <div>
              <p className="eyebrow">{info.group.toUpperCase()}</p>
              <h1 tabIndex={-1}>{info.name}</h1>
            </div>
          </div>
          {info.lead && <p className="lede">{info.lead}</p>}
          {info.id === 'settings' && (
            <SettingsScreen preferences={frame.preferences} dark={frame.dark} onChange={onPreferences} />
          )}
          {tool_pages.includes(info.id) && (
            <StorageToolPage
              kind={info.id as keyof ToolRoots}
              roots={frame.tool_roots[info.id as keyof ToolRoots]}
              changeRoots={(roots) => frame.change_tool_roots(info.id as keyof ToolRoots, roots)}
              drives={frame.drives}
              notice={frame.tool_notice}
              defaults={frame.preferences}
            />
          )}
          {info.id === 'history' && <HistoryPage />}
          {info.id === 'quarantine' && <QuarantinePage />}
        </>
      )}
    </div>
  );
}
