import { alpha, Box, Stack, Typography } from '@mui/material';
import { type ReactNode, useRef, useState } from 'react';

import {
  ArrowDownward,
  ArrowUpward,
  CloudDownload,
  CloudUpload,
  ErrorOutline,
  Link as LinkIcon,
  Memory,
  Speed,
} from '../../../components/base/glyphs';
import { Button } from '../../../components/base/Button';
import { PageErrorBoundary } from '../../../components/base/PageErrorBoundary';
import { usePelmar } from '../../../providers/settings';
import { useT } from '../../../services/use-t';
import { useConnectionsCount } from '../../../streams/connections';
import { useTrafficGraphData } from '../../../streams/traffic-graph';
import { useTrafficPanel } from '../../../streams/traffic-panel';
import { parseTraffic } from '../../../utils/size';
import { HomeCard, type PaletteName } from '../HomeCard';
import { totalFigure } from '../logic';
import { TrafficGraph, type TrafficGraphRef } from './TrafficGraph';

function Tile({
  icon,
  title,
  value,
  unit,
  colour,
  testId,
}: {
  icon: ReactNode;
  title: string;
  value: string;
  unit?: string;
  colour: PaletteName;
  testId: string;
}) {
  return (
    <Box
      data-testid={testId}
      sx={(theme) => ({
        display: 'flex',
        alignItems: 'center',
        gap: 1,
        p: 1,
        borderRadius: 2,
        bgcolor: alpha(theme.palette[colour].main, 0.05),
        border: `1px solid ${alpha(theme.palette[colour].main, 0.15)}`,
      })}
    >
      <Box
        sx={(theme) => ({
          width: 32,
          height: 32,
          flexShrink: 0,
          borderRadius: '50%',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          bgcolor: alpha(theme.palette[colour].main, 0.1),
          color: `${colour}.main`,
          '& svg': { fontSize: 18 },
        })}
      >
        {icon}
      </Box>
      <Box sx={{ minWidth: 0 }}>
        <Typography variant="caption" color="text.secondary" noWrap component="div">
          {title}
        </Typography>
        <Typography component="div" noWrap>
          <b data-testid={`${testId}-value`}>{value}</b>
          {unit && (
            <Typography component="span" variant="caption" sx={{ ml: 0.5 }} color="text.secondary">
              {unit}
            </Typography>
          )}
        </Typography>
      </Box>
    </Box>
  );
}

function Stats() {
  const t = useT();
  const { settings } = usePelmar();
  const { visible, showMemory, showGraph, traffic, memory } = useTrafficPanel();
  const { response: count } = useConnectionsCount({ enabled: visible });
  const { graphData, samplerStats } = useTrafficGraphData({ enabled: showGraph });
  const [range, setRange] = useState(10);
  const graph = useRef<TrafficGraphRef>(null);
  const tv = traffic.data;
  const [up, upUnit] = parseTraffic(tv.up);
  const [down, downUnit] = parseTraffic(tv.down);
  const [upTotal, upTotalUnit] = totalFigure(tv.upTotal);
  const [downTotal, downTotalUnit] = totalFigure(tv.downTotal);
  const [mem, memUnit] = parseTraffic(memory.data.inuse);
  const tiles = [
    {
      testId: 'tile-up',
      icon: <ArrowUpward />,
      title: t('home.components.traffic.metrics.uploadSpeed'),
      value: up,
      unit: `${upUnit}/s`,
      colour: 'secondary' as const,
    },
    {
      testId: 'tile-down',
      icon: <ArrowDownward />,
      title: t('home.components.traffic.metrics.downloadSpeed'),
      value: down,
      unit: `${downUnit}/s`,
      colour: 'primary' as const,
    },
    {
      testId: 'tile-connections',
      icon: <LinkIcon />,
      title: t('home.components.traffic.metrics.activeConnections'),
      value: String(count.data.activeConnectionCount),
      colour: 'success' as const,
    },
    {
      testId: 'tile-uploaded',
      icon: <CloudUpload />,
      title: t('home.components.traffic.metrics.uploaded'),
      value: upTotal,
      unit: upTotalUnit,
      colour: 'secondary' as const,
    },
    {
      testId: 'tile-downloaded',
      icon: <CloudDownload />,
      title: t('home.components.traffic.metrics.downloaded'),
      value: downTotal,
      unit: downTotalUnit,
      colour: 'primary' as const,
    },
    ...(showMemory
      ? [
          {
            testId: 'tile-memory',
            icon: <Memory />,
            title: t('home.components.traffic.metrics.memoryUsage'),
            value: mem,
            unit: memUnit,
            colour: 'error' as const,
          },
        ]
      : []),
  ];
  return (
    <Box
      sx={{ display: 'grid', gridTemplateColumns: { xs: 'repeat(2, minmax(0, 1fr))', md: 'repeat(3, minmax(0, 1fr))' }, gap: 1 }}
    >
      {showGraph && (
        <Box sx={{ gridColumn: '1 / -1' }}>
          <Box
            data-testid="traffic-graph-box"
            onClick={() => graph.current?.toggleStyle()}
            sx={{ height: 130, border: 1, borderColor: 'divider', borderRadius: 1, overflow: 'hidden' }}
          >
            <TrafficGraph
              ref={graph}
              points={graphData.dataPoints}
              stats={samplerStats}
              range={range}
              onRange={(m) => {
                setRange(m);
                graphData.requestRange(m);
              }}
              pauseOnBlur={settings?.pause_render_traffic_stats_on_blur !== false}
            />
          </Box>
        </Box>
      )}
      {tiles.map(({ testId, ...tile }) => (
        <Box key={testId}>
          <Tile testId={testId} {...tile} />
        </Box>
      ))}
    </Box>
  );
}

function ErrorPanel({ error, retry }: { error: Error; retry: () => void }) {
  const t = useT();
  return (
    <Stack
      role="alert"
      alignItems="center"
      justifyContent="center"
      spacing={1}
      sx={(theme) => ({
        minHeight: 200,
        p: 2,
        border: `1px dashed ${theme.palette.error.main}`,
        bgcolor: alpha(theme.palette.error.main, 0.05),
        borderRadius: 2,
      })}
    >
      <ErrorOutline color="error" />
      <Typography fontWeight={600}>{t('home.components.traffic.errors.title')}</Typography>
      <Typography variant="body2" color="text.secondary" align="center">
        {t('home.components.traffic.errors.description')}
      </Typography>
      <Box sx={{ p: 1, bgcolor: 'action.hover', borderRadius: 1, fontFamily: 'monospace', fontSize: 12 }}>
        {error.message || t('home.components.traffic.errors.unknown')}
      </Box>
      <Stack direction="row" spacing={1}>
        <Button size="small" variant="outlined" onClick={retry}>
          {t('home.components.traffic.errors.retry')}
        </Button>
        <Button size="small" variant="contained" onClick={() => window.location.reload()}>
          {t('home.components.traffic.errors.refresh')}
        </Button>
      </Stack>
    </Stack>
  );
}

export function TrafficCard() {
  const t = useT();
  const [attempt, setAttempt] = useState(0);
  return (
    <HomeCard title={t('home.components.traffic.title')} icon={<Speed />} iconColor="secondary" testId="home-card-traffic">
      <PageErrorBoundary
        key={attempt}
        onError={(e) => console.error('[EnhancedTrafficStats]', e)}
        fallback={(e) => <ErrorPanel error={e} retry={() => setAttempt((a) => a + 1)} />}
      >
        <Stats />
      </PageErrorBoundary>
    </HomeCard>
  );
}
