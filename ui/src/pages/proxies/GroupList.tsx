// The group list of the proxies page: head states, rows, selection, delay tests, scroll
// position and the group-jump strip.
import InboxRounded from '@mui/icons-material/InboxRounded';
import { Box, Tooltip, Typography } from '@mui/material';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { useAppRefreshers } from '../../providers/app-data';
import { useProxySelection } from '../../providers/core-hooks';
import { usePelmar } from '../../providers/settings';
import type { IPelmar, ProxyGroupView, ProxyViewV1 } from '../../services/cmds';
import { delayManager, isValidTestUrl, type ResolvedMember, timeoutOf } from '../../services/delay-manager';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { GroupedVirtualList, type GroupedVirtualListHandle } from './GroupedVirtualList';
import {
  columnCount,
  type HeadState,
  jumpLabel,
  loadHeadStates,
  loadScroll,
  type Mode,
  patchHead,
  resolveMember,
  type Row,
  RowBuilder,
  saveHeadStates,
  saveScroll,
  SELECTABLE_TYPES,
  shownGroups,
} from './logic';
import { GroupHeader, GroupTools, MemberItem, type ToolActions } from './ProxyRows';

export function useColumns(setting: unknown) {
  const [width, setWidth] = useState(() => document.body.clientWidth);
  useEffect(() => {
    const on = () => setWidth(document.body.clientWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return columnCount(setting, width);
}

export function useGroupTestUrls(groups: ProxyGroupView[], heads: Record<string, HeadState>, settings: IPelmar | undefined) {
  const fallback = typeof settings?.default_latency_test === 'string' ? settings.default_latency_test.trim() : '';
  useEffect(() => {
    for (const g of groups) {
      const own = heads[g.name]?.testUrl?.trim();
      delayManager.setUrl(g.name, own || g.testUrl || fallback);
    }
  }, [groups, heads, fallback]);
}

// Bumps whenever one of the groups' delays were notified, so their rows are rebuilt.
function useDelayTick(groups: string[]) {
  const [tick, setTick] = useState(0);
  const joined = groups.join('\n');
  useEffect(() => {
    const offs = joined.split('\n').map((g) => delayManager.addGroupListener(g, () => setTick((t) => t + 1)));
    return () => offs.forEach((off) => off());
  }, [joined]);
  return tick;
}

interface Props {
  view: ProxyViewV1;
  mode: Mode;
  profile: string;
}

export function GroupList({ view, mode, profile }: Props) {
  const t = useT();
  const { settings, mutate, patch } = usePelmar();
  const { refreshProxy } = useAppRefreshers();
  const timeout = timeoutOf(settings?.default_latency_timeout);
  const columns = useColumns(settings?.proxy_layout_column);
  const toolsLeft = settings?.proxy_group_tools_position === 'left';
  const showIcon = settings?.enable_group_icon !== false;
  const list = useRef<GroupedVirtualListHandle>(null);

  const [heads, setHeads] = useState<Record<string, HeadState>>(() => loadHeadStates(profile));
  const loadedFor = useRef(profile);
  useEffect(() => {
    if (loadedFor.current === profile) return;
    loadedFor.current = profile;
    setHeads(loadHeadStates(profile));
  }, [profile]);
  useEffect(() => saveHeadStates(loadedFor.current, heads), [heads]);
  const updateHead = useCallback((group: string, p: Partial<HeadState>) => setHeads((h) => patchHead(h, group, p)), []);

  const groups = useMemo(() => shownGroups(view, mode), [view, mode]);
  useGroupTestUrls(groups, heads, settings);
  const tick = useDelayTick(groups.map((g) => g.name));
  const builder = useMemo(() => new RowBuilder(), []);
  const rows = useMemo(
    () => builder.build({ view, mode, heads, columns, timeout, snapshotOf: (g) => delayManager.groupDelays(g) }),
    // The tick stands for new delay snapshots.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [builder, view, mode, heads, columns, timeout, tick],
  );

  // Scroll position: restored once rows exist, saved at most every 500 ms.
  const scrollKey = `${mode}:normal`;
  const restoring = useRef(false);
  const restoredFor = useRef<string | null>(null);
  useEffect(() => {
    if (rows.length === 0 || restoredFor.current === scrollKey) return;
    restoredFor.current = scrollKey;
    const target = loadScroll(scrollKey);
    if (!target) return;
    restoring.current = true;
    let frames = 0;
    const step = () => {
      const el = list.current?.scrollElement();
      if (!el) return void (restoring.current = false);
      el.scrollTop = target;
      if (Math.abs(el.scrollTop - target) <= 1 || ++frames >= 30) restoring.current = false;
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }, [rows.length, scrollKey]);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastOffset = useRef(0);
  const onScroll = useCallback(
    (offset: number) => {
      if (restoring.current) return;
      lastOffset.current = offset;
      if (saveTimer.current) return;
      saveTimer.current = setTimeout(() => {
        saveTimer.current = null;
        saveScroll(scrollKey, lastOffset.current);
      }, 500);
    },
    [scrollKey],
  );
  useEffect(
    () => () => {
      if (saveTimer.current) clearTimeout(saveTimer.current);
    },
    [],
  );

  const headerIndex = (group: string) =>
    rows.findIndex((r) => (r.kind === 'header' || r.kind === 'tools') && r.group.name === group);

  // A group chosen in GLOBAL is scrolled to once its header shows up.
  const remembered = useRef<string | null>(null);
  useEffect(() => {
    if (!remembered.current) return;
    const i = rows.findIndex((r) => r.kind === 'header' && r.group.name === remembered.current);
    if (i < 0) return;
    remembered.current = null;
    list.current?.scrollToIndex(i, { align: 'start' });
  }, [rows]);

  const { select } = useProxySelection({ onError: () => void refreshProxy() });
  const onSelect = useCallback(
    (group: ProxyGroupView, member: ResolvedMember) => {
      if (!SELECTABLE_TYPES.has(group.type) || member.kind === 'unresolved') return;
      if (view.global?.name === group.name && member.kind === 'group') {
        remembered.current = member.name;
        updateHead(member.name, { open: true });
      }
      void select(group.name, member.name, group.fixed);
    },
    [select, updateHead, view.global?.name],
  );

  const testGroup = useCallback(
    async (group: ProxyGroupView) => {
      const members = group.members.map((m) => resolveMember(view, m)).filter((m) => m.kind !== 'unresolved');
      try {
        await delayManager.checkListDelay(members, group.name, timeout);
      } finally {
        void refreshProxy();
      }
    },
    [view, timeout, refreshProxy],
  );

  const filterTimers = useRef(new Map<string, { timer: ReturnType<typeof setTimeout>; patch: Partial<HeadState> }>());
  // Leaving the page stores what was typed.
  useEffect(
    () => () => {
      for (const [group, pending] of filterTimers.current) {
        clearTimeout(pending.timer);
        const all = loadHeadStates(loadedFor.current);
        saveHeadStates(loadedFor.current, patchHead(all, group, pending.patch));
      }
    },
    [],
  );
  const actionsFor = (group: ProxyGroupView, head: HeadState, inHeader: boolean): ToolActions => ({
    patch: (p) => {
      const pending = filterTimers.current.get(group.name);
      if (p.textState === null && pending) {
        // Closing the field applies a pending filter at once.
        clearTimeout(pending.timer);
        filterTimers.current.delete(group.name);
        p = { ...pending.patch, ...p };
      }
      if (p.open && !head.open) void refreshProxy();
      updateHead(group.name, p);
    },
    locate: () => {
      const i = rows.findIndex(
        (r) =>
          r.group.name === group.name &&
          ((r.kind === 'member' && r.member.name === group.now) ||
            (r.kind === 'columns' && r.members.some((m) => m.name === group.now))),
      );
      if (i >= 0) list.current?.scrollToIndex(i, { align: 'center', smooth: true });
    },
    check: () => {
      const url = head.testUrl.trim();
      if (url && head.textState !== 'filter') updateHead(group.name, { textState: 'url' });
      if (url && !isValidTestUrl(url)) {
        pushNotice.warning('proxies.feedback.warnings.invalidTestUrl');
        return;
      }
      void testGroup(group);
    },
    filter: (p) => {
      if (!inHeader) return updateHead(group.name, p);
      const old = filterTimers.current.get(group.name);
      if (old) clearTimeout(old.timer);
      const timer = setTimeout(async () => {
        filterTimers.current.delete(group.name);
        const i = headerIndex(group.name);
        if (i >= 0 && list.current?.isScrolledPast(i)) {
          list.current.scrollToIndex(i, { align: 'start' });
          await list.current.waitScrollEnd();
        }
        updateHead(group.name, p);
      }, 600);
      filterTimers.current.set(group.name, { timer, patch: p });
    },
  });

  const toggle = (group: ProxyGroupView, head: HeadState) => {
    const i = headerIndex(group.name);
    if (head.open && i >= 0 && list.current?.isScrolledPast(i)) list.current.scrollToIndex(i, { align: 'start' });
    if (!head.open) void refreshProxy();
    updateHead(group.name, { open: !head.open });
  };

  const swapSides = async () => {
    const next = toolsLeft ? 'right' : 'left';
    await mutate((old) => ({ ...(old ?? {}), proxy_group_tools_position: next }));
    try {
      await patch({ proxy_group_tools_position: next });
    } catch {
      await mutate();
    }
  };

  // The headers' tool buttons, a tooltip each, come in the frame after the list's first: the
  // names show first.
  const painted = useAfterFirstPaint();
  const renderGroup = (row: Row, stuck: boolean) => {
    if (row.kind !== 'header') return null;
    return (
      <GroupHeader
        group={row.group}
        head={row.head}
        stuck={stuck}
        showIcon={showIcon}
        toolsLeft={toolsLeft}
        onToggle={() => toggle(row.group, row.head)}
        onSwap={swapSides}
        tools={
          painted && (
            <GroupTools
              group={row.group}
              head={row.head}
              actions={actionsFor(row.group, row.head, true)}
              fieldsFirst={!toolsLeft}
              inHeader
            />
          )
        }
      />
    );
  };

  const renderRow = (row: Row) => {
    switch (row.kind) {
      case 'tools':
        return (
          <Box sx={{ display: 'flex', justifyContent: toolsLeft ? 'flex-start' : 'flex-end', mb: 1, px: 1 }}>
            <GroupTools
              group={row.group}
              head={row.head}
              actions={actionsFor(row.group, row.head, false)}
              fieldsFirst={!toolsLeft}
              inHeader={false}
            />
          </Box>
        );
      case 'empty':
        return (
          <Box
            sx={{ display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 1, py: 2, color: 'text.secondary' }}
            data-testid="no-proxies"
          >
            <InboxRounded />
            <Typography>{t('proxies.page.empty.noProxies')}</Typography>
          </Box>
        );
      case 'member':
        return (
          <MemberItem
            t={t}
            member={row.member}
            group={row.group}
            head={row.head}
            timeout={timeout}
            card={false}
            onSelect={onSelect}
          />
        );
      case 'columns':
        return (
          <Box sx={{ display: 'grid', gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: 1, mb: 1 }}>
            {row.members.map((m, i) => (
              <MemberItem
                key={`${m.name}:${row.index + i}`}
                t={t}
                member={m}
                group={row.group}
                head={row.head}
                timeout={timeout}
                card
                onSelect={onSelect}
              />
            ))}
          </Box>
        );
      default:
        return null;
    }
  };

  // The strip holds a button with a tooltip per group: it waits for the list's first paint,
  // and renders again only when its names or delay change.
  const jumpDelay = Math.max(
    0,
    typeof settings?.hover_jump_navigator_delay === 'number' ? settings.hover_jump_navigator_delay : 280,
  );
  const headerIndexRef = useRef(headerIndex);
  headerIndexRef.current = headerIndex;
  const jump = useCallback((name: string, smooth: boolean) => {
    const i = headerIndexRef.current(name);
    if (i >= 0) list.current?.scrollToIndex(i, { align: 'start', smooth });
  }, []);

  const jumpNames = useMemo(() => {
    const seen = new Set<string>();
    for (const r of rows) if (r.kind === 'header' && r.group.name.trim()) seen.add(r.group.name);
    return [...seen];
  }, [rows]);

  const strip = mode === 'rule' && settings?.enable_hover_jump_navigator !== false && jumpNames.length > 0;
  return (
    <Box sx={{ position: 'relative', height: '100%' }}>
      {/* The strip has a lane of its own: over the rows it would hide their delays and chevrons. */}
      <Box data-testid="group-list-lane" sx={{ height: '100%', boxSizing: 'border-box', pr: strip ? `${JUMP_LANE_PX}px` : 0 }}>
        <GroupedVirtualList
          ref={list}
          rows={rows}
          isGroup={(r) => r.kind === 'header'}
          rowKey={(r) => r.key}
          renderGroup={renderGroup}
          renderRow={renderRow}
          sizeOf={rowHeight}
          onScroll={onScroll}
        />
      </Box>
      {strip && painted && <JumpStrip names={jumpNames} delay={jumpDelay} onJump={jump} />}
    </Box>
  );
}

// The strip's 28 px buttons, 2 px from the edge, and a gap before the rows.
const JUMP_LANE_PX = 34;

// Heights as the rows' styles make them, margins included; the others are measured.
const rowHeight = (row: Row) =>
  row.kind === 'header' ? 76 : row.kind === 'member' ? 48 : row.kind === 'columns' ? 64 : undefined;

// False for the first render, true from the frame after it was painted.
function useAfterFirstPaint(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setReady(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return ready;
}

const JumpStrip = memo(function JumpStrip({
  names,
  delay,
  onJump,
}: {
  names: string[];
  delay: number;
  onJump: (name: string, smooth: boolean) => void;
}) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const last = useRef<string | null>(null);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    last.current = null;
  };
  const hover = (name: string) => {
    if (timer.current) clearTimeout(timer.current);
    if (last.current === name) return;
    timer.current = setTimeout(() => {
      last.current = name;
      onJump(name, true);
    }, delay);
  };
  useEffect(() => cancel, []);
  return (
    <Box
      data-testid="jump-strip"
      sx={{
        position: 'absolute',
        right: 2,
        top: '50%',
        transform: 'translateY(-50%)',
        maxHeight: '70%',
        overflowY: 'auto',
        scrollbarWidth: 'none',
        '&::-webkit-scrollbar': { display: 'none' },
        display: 'flex',
        flexDirection: 'column',
        gap: 0.5,
        zIndex: 3,
      }}
    >
      {names.map((name) => (
        <Tooltip key={name} title={name} placement="left">
          <Box
            component="button"
            type="button"
            onClick={() => onJump(name, true)}
            onMouseEnter={() => hover(name)}
            onFocus={() => hover(name)}
            onMouseLeave={cancel}
            onBlur={cancel}
            sx={(theme) => ({
              width: 28,
              height: 28,
              flexShrink: 0,
              border: 0,
              borderRadius: 1,
              cursor: 'pointer',
              fontSize: 12,
              color: 'text.primary',
              bgcolor: theme.palette.mode === 'dark' ? '#282A36' : '#ffffff',
              opacity: 0.85,
            })}
          >
            {jumpLabel(name)}
          </Box>
        </Tooltip>
      ))}
    </Box>
  );
});
