// The application behind the terms screen.
import { AppShell } from './frame/AppShell';

export function App() {
  return <AppShell />;
}
