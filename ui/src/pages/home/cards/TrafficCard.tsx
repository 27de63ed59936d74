import { alpha } from '@mui/material/styles';
import { type CSSProperties, type ReactNode, Suspense, useRef, useState } from 'react';

import {
  ArrowDownward,
  ArrowUpward,
  CloudDownload,
  CloudUpload,
  Link as LinkIcon,
  Memory,
  Speed,
} from '../../../components/base/glyphs';
import { PageErrorBoundary } from '../../../components/base/PageErrorBoundary';
import { Text } from '../../../components/base/plain';
import { usePelmar } from '../../../providers/settings';
import { useT } from '../../../services/use-t';
import { useConnectionsCount } from '../../../streams/connections';
import { useTrafficGraphData } from '../../../streams/traffic-graph';
import { useTrafficPanel } from '../../../streams/traffic-panel';
import { usePalette } from '../../../theme/app-theme';
import { lazyThemed } from '../../../theme/lazy-themed';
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
  const main = usePalette()[colour].main;
  const colours = {
    '--tile-main': main,
    '--tile-bg': alpha(main, 0.05),
    '--tile-border': alpha(main, 0.15),
    '--tile-icon-bg': alpha(main, 0.1),
  } as CSSProperties;
  return (
    <div data-testid={testId} className="MuiBox-root traffic-tile" style={colours}>
      <div className="MuiBox-root traffic-tile__icon">{icon}</div>
      <div className="MuiBox-root traffic-tile__text">
        <Text variant="caption" color="text.secondary" noWrap component="div">
          {title}
        </Text>
        <Text component="div" noWrap>
          <b data-testid={`${testId}-value`}>{value}</b>
          {unit && (
            <Text component="span" variant="caption" color="text.secondary" style={{ marginLeft: 4 }}>
              {unit}
            </Text>
          )}
        </Text>
      </div>
    </div>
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
    <div className="MuiBox-root traffic-grid">
      {showGraph && (
        <div className="MuiBox-root traffic-grid__wide">
          <div
            data-testid="traffic-graph-box"
            className="MuiBox-root traffic-graph-box"
            onClick={() => graph.current?.toggleStyle()}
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
          </div>
        </div>
      )}
      {tiles.map(({ testId, ...tile }) => (
        <div key={testId} className="MuiBox-root">
          <Tile testId={testId} {...tile} />
        </div>
      ))}
    </div>
  );
}

// Drawn only when the card fails: loaded then, with the component library.
const ErrorPanel = lazyThemed(() => import('./TrafficErrorPanel').then((m) => ({ default: m.TrafficErrorPanel })));

export function TrafficCard() {
  const t = useT();
  const [attempt, setAttempt] = useState(0);
  return (
    <HomeCard title={t('home.components.traffic.title')} icon={<Speed />} iconColor="secondary" testId="home-card-traffic">
      <PageErrorBoundary
        key={attempt}
        onError={(e) => console.error('[EnhancedTrafficStats]', e)}
        fallback={(e) => (
          <Suspense fallback={null}>
            <ErrorPanel error={e} retry={() => setAttempt((a) => a + 1)} />
          </Suspense>
        )}
      >
        <Stats />
      </PageErrorBoundary>
    </HomeCard>
  );
}
