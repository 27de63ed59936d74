import AccessTimeRounded from '@mui/icons-material/AccessTimeRounded';
import CancelRounded from '@mui/icons-material/CancelRounded';
import CheckCircleRounded from '@mui/icons-material/CheckCircleRounded';
import HelpRounded from '@mui/icons-material/HelpRounded';
import PendingRounded from '@mui/icons-material/PendingRounded';
import RefreshRounded from '@mui/icons-material/RefreshRounded';
import {
  alpha,
  Box,
  Button,
  Chip,
  CircularProgress,
  Divider,
  IconButton,
  keyframes,
  Paper,
  Tooltip,
  Typography,
  useTheme,
} from '@mui/material';
import { useEffect, useRef, useState } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { EmptyState } from '../../components/base/EmptyState';
import { checkMediaUnlock, checkMediaUnlockItem, getUnlockItems, type UnlockItem } from '../../services/cmds';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { byName, loadStored, saveStored, statusColours, statusIcon, statusLabelKey, withStored } from './logic';

const spin = keyframes`from { transform: rotate(0deg); } to { transform: rotate(360deg); }`;

const ICONS = {
  pending: <PendingRounded />,
  yes: <CheckCircleRounded />,
  no: <CancelRounded />,
  soon: <AccessTimeRounded />,
  other: <HelpRounded />,
};

function ServiceCard({
  item,
  running,
  disabled,
  onTest,
}: {
  item: UnlockItem;
  running: boolean;
  disabled: boolean;
  onTest: () => void;
}) {
  const t = useT();
  const theme = useTheme();
  const dark = theme.palette.mode === 'dark';
  const { chip, border } = statusColours(item.status);
  const key = statusLabelKey(item.status);
  const borderColour = border === 'divider' ? theme.palette.divider : theme.palette[border].main;
  return (
    <Paper
      variant="outlined"
      data-testid="unlock-card"
      data-name={item.name}
      data-status={item.status}
      sx={{
        p: 1.5,
        borderRadius: 2,
        borderLeft: `4px solid ${borderColour}`,
        bgcolor: dark ? '#282a36' : '#ffffff',
        '&:hover': { bgcolor: alpha(theme.palette.primary.main, dark ? 0.08 : 0.04) },
      }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography noWrap sx={{ flex: 1, fontWeight: 700, fontSize: '1rem' }}>
          {item.name}
        </Typography>
        <Tooltip title={t('tests.actions.test')}>
          <span>
            <IconButton
              size="small"
              data-testid="unlock-test"
              aria-label={t('tests.actions.test')}
              disabled={running || disabled}
              onClick={onTest}
              sx={{ width: 32, height: 32, border: 1, borderColor: 'divider' }}
            >
              <RefreshRounded fontSize="small" sx={running ? { animation: `${spin} 1s linear infinite` } : undefined} />
            </IconButton>
          </span>
        </Tooltip>
      </Box>
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1, mt: 1 }}>
        <Chip
          size="small"
          data-testid="unlock-status"
          color={chip}
          icon={ICONS[statusIcon(item.status)]}
          label={key ? t(key) : item.status}
          sx={{ fontWeight: item.status === 'Pending' ? 400 : 700 }}
        />
        {item.region && <Chip size="small" variant="outlined" color="info" label={item.region} data-testid="unlock-region" />}
      </Box>
      <Divider sx={{ my: 1, borderStyle: 'dashed' }} />
      <Typography align="right" color="text.secondary" sx={{ fontSize: '0.7rem' }} data-testid="unlock-time">
        {item.check_time || '-- --'}
      </Typography>
    </Paper>
  );
}

export default function UnlockTestPage() {
  const t = useT();
  const [items, setItems] = useState<UnlockItem[]>([]);
  const [busy, setBusy] = useState(false);
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  // The list as last shown: a single check stores the whole of it.
  const shown = useRef<UnlockItem[]>([]);
  const show = (list: UnlockItem[]) => {
    shown.current = list;
    setItems(list);
  };

  useEffect(() => {
    let live = true;
    const stored = loadStored();
    getUnlockItems().then(
      (list) => live && show(byName(withStored(list, stored))),
      (e) => console.error('Failed to get unlock items:', e),
    );
    return () => {
      live = false;
    };
  }, []);

  const mark = (name: string, on: boolean) =>
    setRunning((old) => {
      const next = new Set(old);
      if (on) next.add(name);
      else next.delete(name);
      return next;
    });

  const testAll = async () => {
    setBusy(true);
    setRunning(new Set(shown.current.map((i) => i.name)));
    try {
      const all = await checkMediaUnlock((item) => {
        show(shown.current.map((i) => (i.name === item.name ? item : i)));
        mark(item.name, false);
      });
      const sorted = byName(all);
      show(sorted);
      saveStored(sorted);
    } catch (e) {
      console.error('Failed to check media unlock:', e);
      pushNotice.error('tests.feedback.notifications.test.detectionTimeout', e);
    } finally {
      setRunning(new Set());
      setBusy(false);
    }
  };

  const testOne = async (name: string) => {
    mark(name, true);
    try {
      const result = await checkMediaUnlockItem(name);
      const next = shown.current.map((i) => (i.name === name ? result : i));
      show(next);
      saveStored(next);
    } catch (e) {
      console.error(`Failed to check ${name}:`, e);
      pushNotice.error('tests.feedback.notifications.test.detectionFailed', { name }, e);
    } finally {
      mark(name, false);
    }
  };

  const header = (
    <Button
      size="small"
      variant="contained"
      data-testid="unlock-test-all"
      disabled={items.length === 0 || busy || running.size > 0}
      startIcon={busy ? <CircularProgress size={16} color="inherit" /> : <RefreshRounded />}
      onClick={() => void testAll()}
    >
      {t(busy ? 'tests.actions.testing' : 'tests.actions.testAll')}
    </Button>
  );

  return (
    <BasePage title={t('tests.page.title')} header={header}>
      {items.length === 0 ? (
        <Box sx={{ height: '60vh' }}>
          <EmptyState textKey="tests.statuses.empty" />
        </Box>
      ) : (
        <Box
          data-testid="unlock-grid"
          sx={{ display: 'grid', gap: '12px', gridTemplateColumns: { xs: '1fr', sm: 'repeat(2, 1fr)', md: 'repeat(3, 1fr)' } }}
        >
          {items.map((item) => (
            <ServiceCard
              key={item.name}
              item={item}
              running={running.has(item.name)}
              disabled={busy}
              onTest={() => void testOne(item.name)}
            />
          ))}
        </Box>
      )}
    </BasePage>
  );
}
