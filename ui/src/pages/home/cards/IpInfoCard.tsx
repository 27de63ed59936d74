import LocationOn from '@mui/icons-material/LocationOn';
import Refresh from '@mui/icons-material/Refresh';
import Visibility from '@mui/icons-material/Visibility';
import VisibilityOff from '@mui/icons-material/VisibilityOff';
import { Box, Button, IconButton, Skeleton, Stack, Switch, Tooltip, Typography } from '@mui/material';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';

import { useT } from '../../../services/use-t';
import { HomeCard } from '../HomeCard';
import { fetchIpInfo, type IpInfo, liveDeps } from '../ip-info';
import { countryFlag } from '../logic';

export const IP_CACHE_KEY = ['tnw_ip_info_cache'];
const AUTO_KEY = 'ip-info-auto-refresh';
const PERIOD_S = 300;
const TICK_MS = 5000;

function readAuto(): boolean {
  try {
    const v = localStorage.getItem(AUTO_KEY);
    return v === null ? true : JSON.parse(v) !== false;
  } catch {
    return true;
  }
}

// Seconds left until the record is five minutes old.
export function remainingSeconds(lastFetchTs: number, now: number): number {
  return PERIOD_S - Math.floor((now - lastFetchTs) / 1000);
}

function Row({ label, value, testId }: { label: string; value: ReactNode; testId?: string }) {
  return (
    <Stack direction="row" spacing={0.5} sx={{ minWidth: 0 }} data-testid={testId}>
      <Typography variant="body2" color="text.secondary" sx={{ flexShrink: 0 }}>
        {label}:
      </Typography>
      <Typography variant="body2" noWrap>
        {value}
      </Typography>
    </Stack>
  );
}

export default function IpInfoCard() {
  const t = useT();
  const q = useQuery({
    queryKey: IP_CACHE_KEY,
    queryFn: () => fetchIpInfo(liveDeps()),
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    refetchOnMount: false,
    retry: 1,
    retryDelay: 30000,
  });
  const [auto, setAuto] = useState(readAuto);
  const [shown, setShown] = useState(false);
  const [remaining, setRemaining] = useState<number>();
  const [seen, setSeen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const info: IpInfo | undefined = q.data;
  const client = useQueryClient();
  const queryRefetch = q.refetch;
  // A fetch asked for by hand does not wait for the pending automatic retry.
  const refetch = useCallback(async () => {
    await client.cancelQueries({ queryKey: IP_CACHE_KEY });
    return queryRefetch();
  }, [client, queryRefetch]);
  const fetching = q.isFetching;

  // Nothing counts down until the card has been on screen once.
  useEffect(() => {
    if (seen || !auto) return;
    const el = box.current;
    if (el && typeof IntersectionObserver !== 'undefined') {
      const ob = new IntersectionObserver((entries) => {
        if (entries.some((e) => e.isIntersecting)) setSeen(true);
      });
      ob.observe(el);
      return () => ob.disconnect();
    }
    const idle = (globalThis as { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback;
    const handle = idle ? idle(() => setSeen(true)) : setTimeout(() => setSeen(true), 0);
    return () => {
      if (!idle) clearTimeout(handle as ReturnType<typeof setTimeout>);
    };
  }, [seen, auto]);

  const [docVisible, setDocVisible] = useState(() => document.visibilityState !== 'hidden');
  useEffect(() => {
    const on = () => setDocVisible(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', on);
    return () => document.removeEventListener('visibilitychange', on);
  }, []);

  const state = useRef({ info, fetching });
  state.current = { info, fetching };
  useEffect(() => {
    if (!auto || !seen || !docVisible) return;
    const tick = () => {
      const { info: rec, fetching: busy } = state.current;
      if (!rec) return;
      const left = remainingSeconds(rec.lastFetchTs, Date.now());
      if (left > 0) return setRemaining(left);
      if (busy || navigator.onLine === false || document.visibilityState === 'hidden') return setRemaining(0);
      setRemaining(undefined);
      void refetch().then(() => setRemaining(PERIOD_S));
    };
    tick();
    const timer = setInterval(tick, TICK_MS);
    return () => clearInterval(timer);
  }, [auto, seen, docVisible, refetch]);

  const toggleAuto = () => {
    const next = !auto;
    setAuto(next);
    try {
      localStorage.setItem(AUTO_KEY, JSON.stringify(next));
    } catch {
      // A view setting only.
    }
  };

  const unknown = t('home.components.ipInfo.unknown');
  const or = (v: string | undefined) => v || unknown;
  const fixed = (v: number | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(2) : 'N/A');
  // The cache retries once after 30 s; the failure shows meanwhile instead of a spinner.
  const failure = q.isError ? q.error : q.failureReason;
  let body: ReactNode;
  if (failure) {
    body = (
      <Stack spacing={1} alignItems="flex-start" data-testid="ip-error">
        <Typography color="error" variant="body2">
          {failure instanceof Error && failure.message ? failure.message : t('home.components.ipInfo.failed')}
        </Typography>
        <Button size="small" variant="outlined" onClick={() => void refetch()}>
          {t('home.components.ipInfo.retry')}
        </Button>
      </Stack>
    );
  } else if (q.isPending && fetching) {
    body = (
      <Stack spacing={1} data-testid="ip-loading">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} variant="text" />
        ))}
      </Stack>
    );
  } else if (info) {
    const flag = countryFlag(info.country_code);
    body = (
      <Stack spacing={1}>
        <Stack direction="row" spacing={2}>
          <Stack spacing={0.5} sx={{ width: '40%', minWidth: 0 }}>
            <Stack direction="row" spacing={1} alignItems="center">
              {flag && (
                <Box
                  component="span"
                  data-testid="ip-flag"
                  sx={{ fontSize: 22, fontFamily: '"twemoji mozilla", "Noto Color Emoji", sans-serif' }}
                >
                  {flag}
                </Box>
              )}
              <Typography noWrap fontWeight={600} data-testid="ip-country">
                {or(info.country)}
              </Typography>
            </Stack>
            <Stack direction="row" alignItems="center" spacing={0.5}>
              <Row label={t('home.components.ipInfo.ip')} value={shown ? info.ip : '••••••••••'} testId="ip-address" />
              <IconButton size="small" aria-label="show address" onClick={() => setShown((s) => !s)}>
                {shown ? <VisibilityOff sx={{ fontSize: 16 }} /> : <Visibility sx={{ fontSize: 16 }} />}
              </IconButton>
            </Stack>
            <Row label={t('home.components.ipInfo.asn')} value={info.asn ? `AS${info.asn}` : 'N/A'} testId="ip-asn" />
          </Stack>
          <Stack spacing={0.5} sx={{ width: '60%', minWidth: 0 }}>
            <Row label={t('home.components.ipInfo.isp')} value={or(info.organization)} testId="ip-isp" />
            <Row label={t('home.components.ipInfo.org')} value={or(info.asn_organization)} />
            <Row
              label={t('home.components.ipInfo.location')}
              value={or([info.city, info.region].filter(Boolean).join(', '))}
              testId="ip-location"
            />
            <Row label={t('home.components.ipInfo.timezone')} value={or(info.timezone)} />
          </Stack>
        </Stack>
        <Stack direction="row" alignItems="center" justifyContent="space-between">
          <Stack direction="row" alignItems="center">
            <Switch size="small" checked={auto} onChange={toggleAuto} />
            <Typography variant="caption" data-testid="ip-countdown">
              {t('home.components.ipInfo.autoRefresh')}
              {auto && (remaining === undefined && fetching ? '...' : remaining !== undefined ? `: ${remaining}s` : '')}
            </Typography>
          </Stack>
          <Typography variant="caption" color="text.secondary" data-testid="ip-coords">
            {[info.country_code, fixed(info.longitude), fixed(info.latitude)].join(', ')}
          </Typography>
        </Stack>
      </Stack>
    );
  }
  return (
    <HomeCard
      title={t('home.components.ipInfo.title')}
      icon={<LocationOn />}
      iconColor="info"
      testId="home-card-ip"
      action={
        <Tooltip title={t('home.components.ipInfo.refresh')}>
          <IconButton size="small" data-testid="ip-refresh" onClick={() => void refetch()}>
            <Refresh fontSize="small" />
          </IconButton>
        </Tooltip>
      }
    >
      <Box ref={box}>{body}</Box>
    </HomeCard>
  );
}
