import { Suspense, useEffect, useLayoutEffect, type MouseEvent } from 'react';
import { Outlet } from 'react-router';

import { useEventHub } from '../../providers/event-hub';
import { useFailureNotices } from '../../providers/failure-notices';
import { usePelmar } from '../../providers/settings';
import { setDateLanguage } from '../../services/dates';
import { switchLanguage } from '../../services/i18n';
import { detectPlatform } from '../../theme/mode';
import { AppThemeContext } from '../../theme/app-theme';
import { lazyThemed } from '../../theme/lazy-themed';
import { baselineVariables, layoutVariables, paletteVariables, useLayoutTheme } from '../../theme/use-app-theme';
import { useWindow } from '../../theme/window';
import { PageErrorBoundary } from '../base/PageErrorBoundary';
import { useFirstFrameDrawn } from './first-frame';
import { NavigationColumn } from './NavigationColumn';

// What the first frame does without loads after it, not with the entry: dialogs that open
// only on a service event and the notices (kept in their store until shown), both mounted
// once the frame is drawn, and the title bar's buttons (drawn only once the window has said
// it is undecorated).
const ServicePrompts = lazyThemed(() => import('../service/ServicePrompts').then((m) => ({ default: m.ServicePrompts })));
const NoticeManager = lazyThemed(() => import('../base/NoticeManager').then((m) => ({ default: m.NoticeManager })));
const WindowControls = lazyThemed(() => import('./WindowControls').then((m) => ({ default: m.WindowControls })));

let overlayHidden = false;

function hideInitialOverlay(): () => void {
  if (overlayHidden) return () => {};
  overlayHidden = true;
  const el = document.getElementById('initial-loading-overlay');
  if (!el) return () => {};
  el.setAttribute('data-hidden', 'true');
  const timer = setTimeout(() => el.remove(), 200);
  return () => clearTimeout(timer);
}

function keepContextMenuForText(e: MouseEvent) {
  const el = e.target as HTMLElement;
  if (el.closest('input, textarea, [contenteditable="true"], [contenteditable=""]')) return;
  e.preventDefault();
}

export function RootLayout() {
  const theme = useLayoutTheme();
  const { mode } = theme;
  const { settings } = usePelmar();
  const { decorated } = useWindow();
  const collapsed = settings?.collapse_navbar ?? false;
  const drawn = useFirstFrameDrawn();
  useEventHub();
  useFailureNotices();
  useEffect(() => hideInitialOverlay(), []);
  // The page-wide baseline (styles.css) takes the theme's values from the root before the
  // frame is drawn.
  // The layout's own values too, for what draws outside it (menus and dialogs).
  useLayoutEffect(() => {
    const root = document.documentElement;
    const values = { ...baselineVariables(theme), ...layoutVariables(theme), ...paletteVariables(theme) };
    for (const [k, v] of Object.entries(values)) root.style.setProperty(k, String(v));
  }, [theme]);
  useEffect(() => {
    if (!settings?.language) return;
    setDateLanguage(settings.language);
    void switchLanguage(settings.language);
  }, [settings?.language]);

  const classes = [detectPlatform(), 'layout', collapsed ? 'layout--nav-collapsed' : ''].filter(Boolean).join(' ');
  return (
    <AppThemeContext.Provider value={theme}>
      {drawn && (
        <Suspense fallback={null}>
          <NoticeManager position={settings?.notice_position} />
          <ServicePrompts />
        </Suspense>
      )}
      <div
        className={`MuiPaper-root MuiPaper-elevation MuiPaper-elevation0 ${classes}`}
        data-theme-mode={mode}
        style={{ ...layoutVariables(theme), ...paletteVariables(theme) }}
        onContextMenu={keepContextMenuForText}
      >
        {decorated === false && (
          <div className="the-titlebar">
            <div className="the-titlebar__drag" data-window-drag-region="true" />
            <Suspense fallback={null}>
              <WindowControls />
            </Suspense>
          </div>
        )}
        <div className="layout-content">
          <NavigationColumn isDark={mode === 'dark'} isCollapsed={collapsed} />
          <div className="layout-content__right">
            <div className="the-bar" />
            <div className="the-content">
              <PageErrorBoundary>
                <Suspense fallback={null}>
                  <Outlet />
                </Suspense>
              </PageErrorBoundary>
            </div>
          </div>
        </div>
      </div>
    </AppThemeContext.Provider>
  );
}
