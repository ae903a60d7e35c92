// Routing: the current page's content, created afresh on every page switch.
import type { Preferences } from '../../shared/brand';
import { HomeScreen } from '../home/HomeScreen';
import { LaterPage } from '../placeholder/LaterPage';
import { SettingsScreen } from '../settings/SettingsScreen';
import { AnalysisPage } from './AnalysisPage';
import type { Frame } from './frame_state';
import { analysis_pages, page_info } from './pages';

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
          {info.id === 'settings' ? (
            <SettingsScreen preferences={frame.preferences} dark={frame.dark} onChange={onPreferences} />
          ) : (
            <LaterPage lead={info.lead} />
          )}
        </>
      )}
    </div>
  );
}
