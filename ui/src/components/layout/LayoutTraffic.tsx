import ArrowDownwardRounded from '@mui/icons-material/ArrowDownwardRounded';
import ArrowUpwardRounded from '@mui/icons-material/ArrowUpwardRounded';
import ErrorOutlineRounded from '@mui/icons-material/ErrorOutlineRounded';
import MemoryRounded from '@mui/icons-material/MemoryRounded';
import { Box, Typography } from '@mui/material';
import { type ReactNode, useEffect, useRef } from 'react';

import { Hint } from '../base/Hint';
import { useT } from '../../services/use-t';
import { useTrafficPanel } from '../../streams/traffic-panel';
import { parseTraffic } from '../../utils/size';
import { PageErrorBoundary } from '../base/PageErrorBoundary';
import { TrafficSparkline, type TrafficSparklineRef } from './TrafficSparkline';

function Line({
  icon,
  value,
  unit,
  colour,
  title,
  testId,
  cursor,
}: {
  icon: ReactNode;
  value: string;
  unit: string;
  colour: string;
  title: string;
  testId: string;
  cursor?: string;
}) {
  return (
    <Hint title={title}>
      <Box data-testid={testId} sx={{ display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', cursor }}>
        <Box sx={{ mr: '8px', display: 'flex', '& svg': { fontSize: 16 } }}>{icon}</Box>
        <Typography sx={{ flex: '1 1 56px', textAlign: 'center', color: colour }}>{value}</Typography>
        <Typography sx={{ width: 27, flexShrink: 0, textAlign: 'right', fontSize: 12, color: 'grey.500' }}>{unit}</Typography>
      </Box>
    </Hint>
  );
}

function Panel() {
  const t = useT();
  const { showMemory, showGraph, traffic, memory } = useTrafficPanel();
  const graph = useRef<TrafficSparklineRef>(null);
  const tv = traffic.data;
  useEffect(() => {
    graph.current?.appendData({ up: tv.up, down: tv.down });
  }, [tv]);
  const [up, upUnit] = parseTraffic(tv.up);
  const [down, downUnit] = parseTraffic(tv.down);
  const [mem, memUnit] = parseTraffic(memory.data.inuse);
  return (
    <Box>
      {showGraph && (
        <Box data-testid="traffic-graph" sx={{ height: 60, mb: '6px' }} onClick={() => graph.current?.toggleStyle()}>
          <TrafficSparkline ref={graph} />
        </Box>
      )}
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: '6px' }}>
        <Line
          testId="traffic-up"
          icon={<ArrowUpwardRounded color={tv.up > 0 ? 'secondary' : 'disabled'} />}
          value={up}
          unit={`${upUnit}/s`}
          colour="secondary.main"
          title={t('home.components.traffic.metrics.uploadSpeed')}
        />
        <Line
          testId="traffic-down"
          icon={<ArrowDownwardRounded color={tv.down > 0 ? 'primary' : 'disabled'} />}
          value={down}
          unit={`${downUnit}/s`}
          colour="primary.main"
          title={t('home.components.traffic.metrics.downloadSpeed')}
        />
        {showMemory && (
          <Line
            testId="traffic-memory"
            icon={<MemoryRounded color="disabled" />}
            value={mem}
            unit={memUnit}
            colour="text.primary"
            title={t('home.components.traffic.metrics.memoryUsage')}
            cursor="default"
          />
        )}
      </Box>
    </Box>
  );
}

export function LayoutTraffic() {
  const t = useT();
  return (
    <PageErrorBoundary
      onError={(e) => console.error('[LayoutTraffic]', e)}
      fallback={() => (
        <Box sx={{ minHeight: 60, bgcolor: 'error.light', display: 'flex', alignItems: 'center', gap: 1, p: 1, borderRadius: 1 }}>
          <ErrorOutlineRounded />
          <Typography variant="caption">{t('shared.feedback.errors.trafficUnavailable')}</Typography>
        </Box>
      )}
    >
      <Panel />
    </PageErrorBoundary>
  );
}
