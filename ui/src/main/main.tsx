// Main window: applies the stored appearance, then mounts the application behind the terms screen.
// The base sheet comes first, so the sheets of the screens and components refine it.
import './main.css';
import { createRoot } from 'react-dom/client';
import { in_host, read_preferences } from '../shared/brand';
import { App } from './App';
import { TermsScreen } from './TermsScreen';

const preferences = read_preferences();
const root_element = document.documentElement;
root_element.dataset.theme = preferences.theme;
root_element.dataset.motion = preferences.motion;

const mount = document.getElementById('root');
if (!mount) throw new Error('The page has no element with id "root".');

createRoot(mount).render(
  in_host() ? (
    <TermsScreen>
      <App />
    </TermsScreen>
  ) : (
    <App />
  ),
);
