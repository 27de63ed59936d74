import { type SyntheticEvent, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';

import {
  AccessTime,
  ChevronRight,
  NetworkCheck,
  SignalCellular0Bar,
  SignalCellular1Bar,
  SignalCellular2Bar,
  SignalCellular3Bar,
  SignalCellular4Bar,
  SignalCellularOff,
  Sort,
  SortByAlpha,
} from '../../../components/base/glyphs';
import { Button, IconButton } from '../../../components/base/Button';
import { Hint } from '../../../components/base/Hint';
import { Stack, Text } from '../../../components/base/plain';
import { SelectField, SelectOption as MenuItem } from '../../../components/base/SelectField';
import { Tag } from '../../../components/base/Tag';
import { useAppRefreshers, useCoreDataStatus, useProxiesData, useRuruvConfigData } from '../../../providers/app-data';
import { useProxySelection } from '../../../providers/core-hooks';
import { useProfiles } from '../../../providers/profiles';
import { usePelmar } from '../../../providers/settings';
import { delayManager, formatDelay, formatDelayColor, timeoutOf } from '../../../services/delay-manager';
import { useT } from '../../../services/use-t';
import { HomeCard } from '../HomeCard';
import {
  autoCheckInterval,
  candidateGroups,
  currentMember,
  delayStatus,
  GROUP_KEY,
  groupInUse,
  groupRecord,
  listedMembers,
  memberRecord,
  type Resolved,
  resolveMember,
  SORT_KEY,
  sortMembers,
} from '../logic';

const BARS = [SignalCellular0Bar, SignalCellular1Bar, SignalCellular2Bar, SignalCellular3Bar, SignalCellular4Bar];

function read(key: string): string | undefined {
  try {
    return localStorage.getItem(key) ?? undefined;
  } catch {
    return undefined;
  }
}
function write(key: string, value: string | null) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // A view setting only.
  }
}

// The stored group choice: per profile, with a choice made before any profile moved over once.
function storedChoice(uid: string | undefined): string | undefined {
  if (!uid) return read(GROUP_KEY);
  const own = read(`${GROUP_KEY}:${uid}`);
  if (own) return own;
  const plain = read(GROUP_KEY);
  if (plain) {
    write(`${GROUP_KEY}:${uid}`, plain);
    write(GROUP_KEY, null);
  }
  return plain;
}
function storeChoice(uid: string | undefined, group: string) {
  if (!uid) return write(GROUP_KEY, group);
  write(`${GROUP_KEY}:${uid}`, group);
  write(GROUP_KEY, null);
}

function DelayChip({ delay, timeout }: { delay: number; timeout: number }) {
  // A palette path such as "warning.main": the chip takes the palette's name.
  const colour = formatDelayColor(delay, timeout)?.split('.')[0] as 'success' | 'warning' | 'error' | 'primary' | undefined;
  return (
    <Tag
      data-testid="delay-chip"
      label={formatDelay(delay, timeout)}
      color={colour ?? 'default'}
      variant="outlined"
      style={{ minWidth: 60, height: 22 }}
    />
  );
}

export function CurrentProxyCard() {
  const t = useT();
  const navigate = useNavigate();
  const { proxyView } = useProxiesData();
  const { isCoreDataPending } = useCoreDataStatus();
  const { ruruvConfig } = useRuruvConfigData();
  const { refreshProxy } = useAppRefreshers();
  const { current: profile } = useProfiles();
  const { settings } = usePelmar();
  const uid = profile?.uid ?? undefined;
  const mode = typeof ruruvConfig?.mode === 'string' ? ruruvConfig.mode.toLowerCase() : 'rule';
  const [value, setValue] = useState('');
  const [sort, setSort] = useState(() => Number(read(SORT_KEY)) || 0);
  const [testing, setTesting] = useState(false);
  const [open, setOpen] = useState<'group' | 'proxy' | null>(null);
  const onError = useCallback(() => void refreshProxy(), [refreshProxy]);
  const { select } = useProxySelection({ onError });

  const group = groupInUse(mode, proxyView, value, storedChoice(uid));
  useEffect(() => {
    if (proxyView && group !== value) setValue(group);
  }, [proxyView, group, value]);
  useEffect(() => setOpen(null), [mode]);

  const record = groupRecord(mode, proxyView, group);
  const member = currentMember(mode, proxyView, record);
  const timeout = timeoutOf(settings?.default_latency_timeout);
  // The store notifies a group once per test, not once per node: redraw on that.
  const [, setDelayTick] = useState(0);
  useEffect(() => (group ? delayManager.addGroupListener(group, () => setDelayTick((n) => n + 1)) : undefined), [group]);
  const snapshot = delayManager.groupDelays(group);
  const delayOf = (r: Resolved | undefined) => (r ? snapshot.of(r) : -1);
  const delay = member ? delayOf(member) : -1;
  const options = useMemo(
    () => (proxyView && record ? record.members.map((m) => resolveMember(proxyView, m)) : []),
    [proxyView, record],
  );

  const checkAll = async () => {
    if (testing) return;
    setTesting(true);
    try {
      const targets = options.filter((o) => o.kind !== 'unresolved' && o.name !== 'DIRECT' && o.name !== 'REJECT');
      if (targets.length) {
        await delayManager
          .checkListDelay(targets, group, timeout)
          .catch((e) => console.error('[CurrentProxyCard] delay test failed', e));
      }
    } finally {
      setTesting(false);
      await refreshProxy();
    }
  };

  // The automatic check of the current node, while it is switched on.
  const auto = settings?.enable_auto_delay_detection === true && mode !== 'direct' && !!group && !!member;
  const interval = autoCheckInterval(settings?.auto_delay_detection_interval_minutes) * 60_000;
  const memberRef = useRef(member);
  memberRef.current = member;
  const checkRef = useRef({ group, timeout });
  checkRef.current = { group, timeout };
  const memberName = member?.name;
  useEffect(() => {
    if (!auto) return;
    let timer: ReturnType<typeof setTimeout>;
    let running = false;
    let live = true;
    const run = async () => {
      const m = memberRef.current;
      if (!running && m) {
        running = true;
        try {
          const { group: g, timeout: limit } = checkRef.current;
          await delayManager.checkDelay(m, g, limit).catch((e) => console.error('[CurrentProxyCard] delay test failed', e));
        } finally {
          running = false;
          await refreshProxy();
        }
      }
      if (live) timer = setTimeout(() => void run(), interval);
    };
    timer = setTimeout(() => void run(), 100);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [auto, interval, mode, group, memberName, refreshProxy]);

  // Choosing an option keeps the list open, so several nodes can be tried in turn.
  const closeList = (e: SyntheticEvent) => {
    if (e.type === 'click' && e.target instanceof Element && e.target.closest('[role="option"]')) return;
    setOpen(null);
  };

  const status = delayStatus(delay);
  const Icon = !member ? SignalCellular0Bar : status.bars === 'off' ? SignalCellularOff : BARS[status.bars];
  const iconTip = member
    ? `${t(`home.components.currentProxy.status.${status.key}`)}: ${formatDelay(delay, timeout)}`
    : t('home.components.currentProxy.noProxyNode');
  const cycleSort = () => {
    const next = (sort + 1) % 3;
    setSort(next);
    write(SORT_KEY, String(next));
  };
  const sortTip = ['sortDefault', 'sortDelay', 'sortName'][sort];
  const SortIcon = [Sort, AccessTime, SortByAlpha][sort];
  const listOpen = open === 'proxy';
  const shown = listOpen && mode !== 'direct' ? sortMembers(options, sort, timeout, snapshot.of) : options;
  const listed = listedMembers(listOpen, shown, member?.name);
  const node = member ? memberRecord(member) : undefined;
  const flags = node ? (['udp', 'tfo', 'xudp', 'mptcp', 'smux'] as const).filter((f) => node[f]) : [];
  const candidates = candidateGroups(proxyView);

  return (
    <HomeCard
      title={t('home.components.currentProxy.title')}
      icon={
        <Hint title={iconTip}>
          <Icon
            data-testid="delay-status"
            data-status={member ? status.key : 'none'}
            sx={{ color: member ? status.colour : 'text.disabled' }}
          />
        </Hint>
      }
      iconColor={member ? (status.colour === 'text.secondary' ? 'primary' : status.colour) : 'primary'}
      testId="home-card-proxy"
      action={
        <>
          <Hint title={t('home.components.currentProxy.delayCheck')}>
            <span>
              <IconButton
                size="small"
                data-testid="delay-check"
                disabled={mode === 'direct' || options.length === 0}
                onClick={() => void checkAll()}
              >
                <NetworkCheck fontSize="small" />
              </IconButton>
            </span>
          </Hint>
          <Hint title={t(`home.components.currentProxy.${sortTip}`)}>
            <IconButton size="small" data-testid="sort-button" onClick={cycleSort}>
              <SortIcon fontSize="small" />
            </IconButton>
          </Hint>
          <Button size="small" variant="outlined" endIcon={<ChevronRight />} onClick={() => navigate('/proxies')}>
            {t('home.components.currentProxy.proxies')}
          </Button>
        </>
      }
    >
      {isCoreDataPending && !proxyView ? (
        <div className="MuiBox-root" style={{ height: 24 }} />
      ) : !node && (mode === 'direct' || !record) ? (
        <Text align="center" color="text.secondary" data-testid="no-active-node">
          {t('home.components.currentProxy.noActiveNode')}
        </Text>
      ) : (
        <Stack spacing={1.5}>
          <div className="MuiBox-root current-node">
            <div className="MuiBox-root current-node__text">
              <Text noWrap fontWeight={600} data-testid="current-node">
                {node?.name ?? t('home.components.currentProxy.noActiveNode')}
              </Text>
              <Stack direction="row" spacing={0.5} alignItems="center" flexWrap="wrap" flexGap>
                {node && (
                  <Text variant="caption" color="text.secondary">
                    {node.type}
                  </Text>
                )}
                {mode === 'global' && <Tag color="primary" label={t('home.components.currentProxy.globalMode')} />}
                {mode === 'direct' && <Tag color="success" label={t('home.components.currentProxy.directMode')} />}
                {flags.map((f) => (
                  <Tag key={f} variant="outlined" label={f.toUpperCase()} />
                ))}
              </Stack>
            </div>
            {node && mode !== 'direct' && <DelayChip delay={delay} timeout={timeout} />}
          </div>
          <SelectField
            label={t('home.components.currentProxy.group')}
            value={candidates.some((g) => g.name === group) || mode !== 'rule' ? group : ''}
            disabled={mode === 'global' || mode === 'direct'}
            open={open === 'group'}
            onOpen={() => setOpen('group')}
            onClose={closeList}
            renderValue={() => group}
            menuMaxHeight={500}
            inputTestId="group-field"
            onChange={(next) => {
              if (mode === 'global' || mode === 'direct') return;
              setValue(next);
              storeChoice(uid, next);
            }}
          >
            {(mode === 'rule' ? candidates : record ? [record] : []).map((g) => (
              <MenuItem key={g.name} value={g.name}>
                {g.name}
              </MenuItem>
            ))}
            {mode === 'direct' && <MenuItem value="DIRECT">DIRECT</MenuItem>}
          </SelectField>
          <SelectField
            label={t('home.components.currentProxy.proxy')}
            value={member?.name ?? ''}
            disabled={mode === 'direct'}
            open={open === 'proxy'}
            onOpen={() => setOpen('proxy')}
            onClose={closeList}
            renderValue={() => (
              <Stack direction="row" spacing={1} alignItems="center">
                <span>{member?.name}</span>
                {member && record?.fixed === member.name && <span>📌</span>}
              </Stack>
            )}
            menuMaxHeight={500}
            inputTestId="proxy-field"
            onChange={(name) => {
              const o = options.find((x) => x.name === name);
              if (mode === 'direct' || !record || !o || o.kind === 'unresolved') return;
              void select(record.name, name, record.fixed);
            }}
          >
            {member && listed.hiddenCurrent && (
              <MenuItem value={member.name} sx={{ display: 'none' }}>
                {member.name}
              </MenuItem>
            )}
            {listed.items.map((o) => (
              <MenuItem key={o.name} value={o.name} disabled={o.kind === 'unresolved'} data-option={o.name}>
                <Stack direction="row" spacing={1} alignItems="center" style={{ width: '100%' }}>
                  <Text noWrap style={{ flex: 1 }}>
                    {o.name}
                  </Text>
                  {record?.fixed === o.name && <span style={{ opacity: o.name === member?.name ? 1 : 0.4 }}>📌</span>}
                  {o.kind !== 'unresolved' && <DelayChip delay={delayOf(o)} timeout={timeout} />}
                </Stack>
              </MenuItem>
            ))}
          </SelectField>
        </Stack>
      )}
    </HomeCard>
  );
}
