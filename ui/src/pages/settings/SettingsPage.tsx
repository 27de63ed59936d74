import ArrowBackRounded from '@mui/icons-material/ArrowBackRounded';
import ClearRounded from '@mui/icons-material/ClearRounded';
import GitHub from '@mui/icons-material/GitHub';
import HelpOutlineRounded from '@mui/icons-material/HelpOutlineRounded';
import Telegram from '@mui/icons-material/Telegram';
import {
  Box,
  Button,
  ButtonGroup,
  Grid,
  IconButton,
  InputAdornment,
  List,
  ListItemButton,
  ListItemText,
  TextField,
  Tooltip,
  Typography,
  useTheme,
} from '@mui/material';
import { type KeyboardEvent, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { hasTranslation, i18n, loadNamespaces } from '../../services/i18n';
import { useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { openWebUrl } from '../../services/open-url';
import { useLanguage } from '../../services/use-t';
import { DialogRegistryProvider, useDialogOpener } from './frame';
import { Highlighter, searchSettings, wrapIndex } from './search';
import { type SearchEntry, SettingsSearchIndex, WINDOWS_ONLY_ENTRIES } from './search-index';
import { isWindowsInterface } from './system-proxy-logic';
import { leftSections, rightSections, type SectionComponent } from './sections';

export const SETTINGS_LINKS = {
  manual: 'https://docs.tarnwick.org/',
  telegram: 'https://t.me/tarnwick',
  github: 'https://github.com/tarnwick/tarnwick',
};

function LinkButton({ title, url, icon }: { title: string; url: string; icon: React.ReactNode }) {
  const open = useLockFn(() => openWebUrl(url).catch((e) => void pushNotice.error(e)));
  return (
    <Tooltip title={title}>
      <Button aria-label={title} onClick={() => void open()} sx={{ px: 1 }}>
        {icon}
      </Button>
    </Tooltip>
  );
}

function Column({ sections, onError }: { sections: SectionComponent[]; onError: (e: unknown) => void }) {
  const dark = useTheme().palette.mode === 'dark';
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      {sections.map((Section, i) => (
        <Box key={i} sx={{ borderRadius: 2, bgcolor: dark ? '#282a36' : '#ffffff' }}>
          <Section onError={onError} />
        </Box>
      ))}
    </Box>
  );
}

function scroller(): HTMLElement | null {
  return document.querySelector('.base-container');
}

function SettingsBody() {
  const { t, currentLanguage } = useLanguage();
  const openDialog = useDialogOpener();
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [jumped, setJumped] = useState(false);
  const [englishReady, setEnglishReady] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const page = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const pageScroll = useRef(0);
  const resultsScroll = useRef<number | null>(null);
  const highlight = useRef<Highlighter | null>(null);

  useEffect(() => {
    void loadNamespaces('en', ['settings', 'shared']).then(
      () => setEnglishReady(true),
      () => {},
    );
    return () => highlight.current?.cancel();
  }, []);

  const results = useMemo(() => {
    void englishReady;
    const lookup = (key: string, english: boolean) => (english ? String(i18n.t(key, { lng: 'en' } as never)) : t(key));
    // Entries of sections this build does not show yet have no texts: nothing to find there.
    const windows = isWindowsInterface();
    const shown = SettingsSearchIndex.filter((e) => hasTranslation(e.name) && (windows || !WINDOWS_ONLY_ENTRIES.has(e.name)));
    return searchSettings(query, shown, lookup, currentLanguage);
  }, [query, t, currentLanguage, englishReady]);

  const onError = useCallback((e: unknown) => void pushNotice.error(e), []);
  const cancelHighlight = () => {
    highlight.current?.cancel();
    highlight.current = null;
  };

  const changeQuery = (next: string) => {
    cancelHighlight();
    if (query === '' && next.trim() !== '') pageScroll.current = scroller()?.scrollTop ?? 0;
    setQuery(next);
    setActive(0);
    setJumped(false);
    resultsScroll.current = null;
    requestAnimationFrame(() => {
      const el = scroller();
      if (el) el.scrollTop = next.trim() !== '' ? 0 : pageScroll.current;
    });
  };

  const backToResults = () => {
    cancelHighlight();
    setJumped(false);
    requestAnimationFrame(() => {
      const el = scroller();
      if (el && resultsScroll.current !== null) el.scrollTop = resultsScroll.current;
      field.current?.focus();
    });
  };

  const jump = (entry: SearchEntry) => {
    cancelHighlight();
    if (!jumped) resultsScroll.current = scroller()?.scrollTop ?? 0;
    if (entry.dialog) openDialog(entry.dialog);
    else setJumped(true);
    const h = new Highlighter({
      entry,
      page: () => page.current,
      onDialogClosed: () => field.current?.focus(),
    });
    highlight.current = h;
    h.start();
  };

  const move = (delta: number, focusItem: boolean) => {
    const next = wrapIndex(active + delta, results.length);
    setActive(next);
    requestAnimationFrame(() => {
      const item = list.current?.querySelector<HTMLElement>(`[data-search-result="${next}"]`);
      item?.scrollIntoView?.({ block: 'nearest' });
      if (focusItem) item?.focus();
    });
  };

  const onFieldKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      if (jumped) backToResults();
      else changeQuery('');
    } else if (e.key === 'Enter') {
      if (results[active]) {
        e.preventDefault();
        jump(results[active]);
      }
    } else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && results.length > 0) {
      e.preventDefault();
      move(e.key === 'ArrowDown' ? 1 : -1, false);
    }
  };

  useEffect(() => {
    if (!jumped) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape' || (e.target as Element | null)?.closest?.('[role="dialog"]')) return;
      e.preventDefault();
      e.stopPropagation();
      backToResults();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  const searching = query.trim() !== '' && !jumped;
  const header = (
    <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1, alignItems: 'center', minHeight: 58 }}>
      <TextField
        size="small"
        inputRef={field}
        value={query}
        label={t('settings.search.placeholder')}
        autoComplete="off"
        onChange={(e) => changeQuery(e.target.value)}
        onKeyDown={onFieldKey}
        sx={{ width: 260, bgcolor: 'background.paper' }}
        slotProps={{
          input: {
            endAdornment:
              query !== '' ? (
                <InputAdornment position="end">
                  <IconButton size="small" aria-label={t('settings.search.clear')} onClick={() => changeQuery('')}>
                    <ClearRounded fontSize="small" />
                  </IconButton>
                </InputAdornment>
              ) : undefined,
          },
        }}
      />
      {jumped && (
        <Button size="small" startIcon={<ArrowBackRounded />} onClick={backToResults}>
          {t('settings.search.back')}
        </Button>
      )}
      <ButtonGroup variant="contained" aria-label={t('settings.page.actionsGroupLabel')}>
        <LinkButton
          title={t('settings.page.actions.manual')}
          url={SETTINGS_LINKS.manual}
          icon={<HelpOutlineRounded fontSize="small" />}
        />
        <LinkButton
          title={t('settings.page.actions.telegram')}
          url={SETTINGS_LINKS.telegram}
          icon={<Telegram fontSize="small" />}
        />
        <LinkButton title={t('settings.page.actions.github')} url={SETTINGS_LINKS.github} icon={<GitHub fontSize="small" />} />
      </ButtonGroup>
    </Box>
  );

  return (
    <BasePage title={t('settings.page.title')} header={header}>
      <div ref={page}>
        {searching &&
          (results.length === 0 ? (
            <Typography sx={{ p: 2, color: 'text.secondary' }}>{t('settings.search.empty')}</Typography>
          ) : (
            <List
              ref={list}
              aria-label={t('settings.search.results')}
              sx={{ bgcolor: 'background.paper', borderRadius: 2, mb: 1.5 }}
            >
              {results.map((r, i) => (
                <ListItemButton
                  key={`${r.order}`}
                  selected={i === active}
                  data-search-result={i}
                  onFocus={() => setActive(i)}
                  onClick={() => {
                    setActive(i);
                    jump(r);
                  }}
                  onKeyDown={(e) => {
                    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                      e.preventDefault();
                      move(e.key === 'ArrowDown' ? 1 : -1, true);
                    } else if (e.key === 'Escape') {
                      e.preventDefault();
                      field.current?.focus();
                    }
                  }}
                >
                  <ListItemText primary={t(r.name)} secondary={`${t(r.section)} / ${t(r.path)}`} />
                </ListItemButton>
              ))}
            </List>
          ))}
        <Box sx={{ display: searching ? 'none' : 'block' }}>
          <Grid container columns={{ xs: 6, md: 12 }} spacing={1.5}>
            <Grid size={6}>
              <Column sections={leftSections} onError={onError} />
            </Grid>
            <Grid size={6}>
              <Column sections={rightSections} onError={onError} />
            </Grid>
          </Grid>
        </Box>
      </div>
    </BasePage>
  );
}

export default function SettingsPage() {
  return (
    <DialogRegistryProvider>
      <SettingsBody />
    </DialogRegistryProvider>
  );
}
