import ArrowDownwardRounded from '@mui/icons-material/ArrowDownwardRounded';
import PauseCircleOutlineRounded from '@mui/icons-material/PauseCircleOutlineRounded';
import PlayCircleOutlineRounded from '@mui/icons-material/PlayCircleOutlineRounded';
import { alpha, Box, Button, IconButton, MenuItem, Tooltip, Typography } from '@mui/material';
import { memo, useEffect, useMemo, useRef } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { CompactSelect } from '../../components/base/Compact';
import { EmptyState } from '../../components/base/EmptyState';
import { PageFilterBox } from '../../components/base/FilterBox';
import { usePageSearch } from '../../components/base/search-memory';
import { VirtualList, type VirtualListHandle } from '../../components/base/VirtualList';
import type { LogEntry } from '../../services/cmds';
import { useT } from '../../services/use-t';
import { useRuruvLogData, useRuruvLogSettings } from '../../streams/logs';
import { atBottom, highlightPattern, highlightPieces, LOG_FILTERS, type LogFilter, shownEntries, typeColour } from './logic';

function Marked({ text, pattern }: { text: string; pattern: RegExp | null }) {
  return (
    <>
      {highlightPieces(text, pattern).map((p, i) =>
        p.mark ? (
          <Box
            key={i}
            component="mark"
            data-testid="log-mark"
            sx={(theme) => ({
              color: 'inherit',
              borderRadius: '2px',
              bgcolor: alpha('#ffeb3b', theme.palette.mode === 'dark' ? 0x40 / 255 : 0x90 / 255),
            })}
          >
            {p.text}
          </Box>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

const LogItem = memo(function LogItem({ entry, pattern }: { entry: LogEntry; pattern: RegExp | null }) {
  const colour = typeColour(entry.type);
  return (
    <Box
      data-testid="log-entry"
      data-type={entry.type}
      sx={{ py: 1, mx: 1.5, borderBottom: 1, borderColor: 'divider', userSelect: 'text' }}
    >
      <Box sx={{ display: 'flex', alignItems: 'baseline', fontSize: 12 }}>
        <Typography component="span" color="text.secondary" sx={{ fontSize: 12 }}>
          <Marked text={entry.time} pattern={pattern} />
        </Typography>
        <Typography
          component="span"
          sx={(theme) => ({
            fontSize: 12,
            ml: 1,
            fontWeight: 700,
            textTransform: 'uppercase',
            color: colour ? theme.palette[colour].main : undefined,
          })}
        >
          <Marked text={entry.type} pattern={pattern} />
        </Typography>
      </Box>
      <Typography data-testid="log-payload" sx={{ fontSize: 13, wordBreak: 'break-all', whiteSpace: 'pre-wrap' }}>
        <Marked text={entry.payload} pattern={pattern} />
      </Typography>
    </Box>
  );
});

export default function LogsPage() {
  const t = useT();
  const [settings, setSettings] = useRuruvLogSettings();
  const { response, refreshGetRuruvLog } = useRuruvLogData();
  const { search, matcher, onSearch } = usePageSearch('logs');
  const listRef = useRef<VirtualListHandle>(null);
  const following = useRef(true);
  const lastTop = useRef(0);

  const entries = response.data;
  const newestFirst = settings.logOrder === 'desc';
  const shown = useMemo(
    () =>
      shownEntries(entries ?? [], {
        filter: settings.logFilter,
        order: settings.logOrder,
        searching: search.text !== '',
        matcher,
      }),
    [entries, settings.logFilter, settings.logOrder, search.text, matcher],
  );
  const pattern = useMemo(() => highlightPattern(search), [search]);

  // New entries at the bottom carry the list along while the user watches the bottom; at
  // the 1000-entry limit the count stays, so the newest entry tells of new ones too.
  const newest = shown[shown.length - 1];
  useEffect(() => {
    if (newestFirst || !following.current || shown.length === 0) return;
    listRef.current?.scrollToIndex(shown.length - 1, { align: 'end', behavior: 'smooth' });
  }, [shown.length, newest, newestFirst]);

  const header = (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
      <Tooltip title={t(settings.enable ? 'shared.actions.pause' : 'shared.actions.resume')}>
        <IconButton
          size="small"
          data-testid="logs-pause"
          data-receiving={settings.enable}
          onClick={() => setSettings({ enable: !settings.enable })}
        >
          {settings.enable ? <PauseCircleOutlineRounded /> : <PlayCircleOutlineRounded />}
        </IconButton>
      </Tooltip>
      <Tooltip title={t(newestFirst ? 'logs.actions.showAscending' : 'logs.actions.showDescending')}>
        <IconButton
          size="small"
          data-testid="logs-order"
          data-order={settings.logOrder}
          onClick={() => setSettings({ logOrder: newestFirst ? 'asc' : 'desc' })}
        >
          <ArrowDownwardRounded sx={{ transform: newestFirst ? 'rotate(180deg)' : undefined }} />
        </IconButton>
      </Tooltip>
      <Button size="small" variant="contained" data-testid="logs-clear" onClick={() => refreshGetRuruvLog(true)}>
        {t('shared.actions.clear')}
      </Button>
    </Box>
  );

  return (
    <BasePage title={t('logs.page.title')} header={header} full contentStyle={{ height: '100%' }}>
      <Box sx={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 1 }}>
          <CompactSelect<LogFilter>
            value={(LOG_FILTERS as readonly string[]).includes(settings.logFilter) ? (settings.logFilter as LogFilter) : 'all'}
            onChange={(e) => setSettings({ logFilter: e.target.value })}
            data-testid="logs-level"
          >
            {LOG_FILTERS.map((f) => (
              <MenuItem key={f} value={f} data-testid={`logs-level-${f}`}>
                {t(`shared.filters.logLevels.${f}`)}
              </MenuItem>
            ))}
          </CompactSelect>
          <PageFilterBox search={search} onSearch={onSearch} />
        </Box>
        <Box sx={{ flex: 1, minHeight: 0 }} data-testid="logs-list">
          {shown.length === 0 ? (
            <EmptyState />
          ) : (
            <VirtualList
              ref={listRef}
              count={shown.length}
              estimateSize={50}
              renderItem={(i) => <LogItem entry={shown[i]} pattern={pattern} />}
              onScroll={(e) => {
                const el = e.currentTarget;
                // Only the user's own scrolling up lets go of the tail; our smooth scroll passes
                // through positions above the bottom on its way down.
                if (atBottom(el)) following.current = true;
                else if (el.scrollTop < lastTop.current) following.current = false;
                lastTop.current = el.scrollTop;
              }}
            />
          )}
        </Box>
      </Box>
    </BasePage>
  );
}
