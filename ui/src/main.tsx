import './styles.css';
import './services/dates';

import { createRoot } from 'react-dom/client';

import { App } from './App';
import { preloadPage } from './components/layout/routes';
import { setPreloadedSettings } from './providers/settings';
import { CoreStream } from './services/cmds';
import { installDragRegions } from './shell';
import { blockBrowserShortcuts } from './utils/shortcuts';
import { initializeLanguage } from './services/i18n';
import { defaultEnv, preload } from './services/preload';
import { queryClient } from './services/query';
import { isEditorCancellation } from './components/editor/cancellation';
import { initialThemeMode } from './theme/mode';
import { installResizeObserver } from './utils/resize-observer';

installResizeObserver();

const container = document.getElementById('root');
if (!container) throw new Error("No container 'root' found to render application");

document.addEventListener('keydown', blockBrowserShortcuts);
installDragRegions(document);
window.addEventListener('error', (e) => console.error('[main] Global error:', e.error ?? e.message));
window.addEventListener('unhandledrejection', (e) => {
  if (isEditorCancellation(e.reason)) return e.preventDefault();
  console.error('[main] Unhandled promise rejection:', e.reason);
});
const closeStreams = () => void CoreStream.cleanupAll();
window.addEventListener('beforeunload', closeStreams);
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', closeStreams);
else closeStreams();

// The first page's module loads while the settings and texts are read, not after.
void preloadPage(window.location.pathname);

const root = createRoot(container);
let readSettings: Awaited<ReturnType<typeof preload>>['settings'];
const env = defaultEnv();
preload(env, (s) => {
  readSettings = s;
  setPreloadedSettings(s);
  if (s) queryClient.setQueryData(['getPelmarConfig'], s);
})
  .then(({ themeMode }) => root.render(<App initialMode={themeMode} />))
  .catch(async (e) => {
    console.error('[main] App bootstrap failed, falling back to default language:', e);
    try {
      await initializeLanguage('zh');
    } catch (err) {
      console.error('[main] Fallback language initialization failed:', err);
    }
    root.render(<App initialMode={initialThemeMode(readSettings?.theme_mode, env.windowThemeGlobal, env.prefersDark)} />);
  });
