import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { BrowserRouter, Route, Routes } from 'react-router';

import { PageErrorBoundary } from './components/base/PageErrorBoundary';
import { RootLayout } from './components/layout/RootLayout';
import { UpdateProgressProvider } from './components/update/update-progress';
import { routeEntries } from './components/layout/routes';
import { AppDataProvider } from './providers/app-data';
import { AppStoreProvider } from './providers/app-store';
import { i18n } from './services/i18n';
import { queryClient } from './services/query';
import { type ThemeMode, ThemeModeProvider } from './theme/mode';
import { WindowProvider } from './theme/window';

// The routes as elements, matched as each render needs them: the data router built its
// whole state (history, matches, fetchers) before the first render, and carried code for
// loaders and actions no page uses.
const routes = (
  <Route path="/" element={<RootLayout />}>
    {routeEntries.map((r) => {
      const Page = r.page;
      return r.path === '/' ? (
        <Route key={r.path} index element={<Page />} />
      ) : (
        <Route key={r.path} path={r.path.slice(1)} element={<Page />} />
      );
    })}
  </Route>
);

export function App({ initialMode }: { initialMode: ThemeMode }) {
  return (
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <ThemeModeProvider initial={initialMode}>
          <AppStoreProvider>
            <UpdateProgressProvider>
              <PageErrorBoundary>
                <QueryClientProvider client={queryClient}>
                  <WindowProvider>
                    <AppDataProvider>
                      <BrowserRouter>
                        <Routes>{routes}</Routes>
                      </BrowserRouter>
                    </AppDataProvider>
                  </WindowProvider>
                </QueryClientProvider>
              </PageErrorBoundary>
            </UpdateProgressProvider>
          </AppStoreProvider>
        </ThemeModeProvider>
      </I18nextProvider>
    </StrictMode>
  );
}
