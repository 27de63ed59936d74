// The chain mode's view: candidates on the left, the chain panel on the right.
import ArrowDownwardRounded from '@mui/icons-material/ArrowDownwardRounded';
import DeleteOutlineRounded from '@mui/icons-material/DeleteOutlineRounded';
import DragIndicatorRounded from '@mui/icons-material/DragIndicatorRounded';
import VerticalAlignTopRounded from '@mui/icons-material/VerticalAlignTopRounded';
import WarningAmberRounded from '@mui/icons-material/WarningAmberRounded';
import {
  Alert,
  Box,
  Button,
  Chip,
  Fab,
  IconButton,
  ListItemText,
  Menu,
  MenuItem,
  Snackbar,
  Tooltip,
  Typography,
} from '@mui/material';
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';

import { VirtualList, type VirtualListHandle } from '../../components/base/VirtualList';
import { useRowKey } from '../../components/base/row-key';
import { useAppRefreshers, useProxiesData, useSystemData } from '../../providers/app-data';
import { usePelmar } from '../../providers/settings';
import {
  closeAllConnections,
  getRuntimeConfig,
  getRuntimeProxyChainConfig,
  type ProxyGroupView,
  recordSelectedNode,
  selectNodeForGroup,
  updateProxyChainConfigInRuntime,
} from '../../services/cmds';
import { delayManager, timeoutOf } from '../../services/delay-manager';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import {
  addCandidate,
  candidatesSignature,
  CHAIN_EXIT_KEY,
  CHAIN_GROUP_KEY,
  chainCandidates,
  chainDelayColor,
  chainGroups,
  type ChainItem,
  connectDisabled,
  isConnected,
  loadChainItems,
  moveItem,
  parseInstalledChain,
  readKey,
  removeChainKeys,
  resolveChain,
  runtimeProxyNames,
  saveChainItems,
  selectedChainGroup,
} from './chain-logic';
import { useColumns, useGroupTestUrls } from './GroupList';
import { DEFAULT_HEAD, loadScroll, type Mode, saveScroll } from './logic';
import { EmptyPanel, type EmptyReason } from './EmptyPanel';
import { MemberItem } from './ProxyRows';

const CHAIN_GROUP: ProxyGroupView = {
  name: 'chain-mode',
  type: 'Selector',
  history: [],
  members: [],
  udp: false,
  xudp: false,
  tfo: false,
  mptcp: false,
  smux: false,
};
const DETAILS = { ...DEFAULT_HEAD, showType: true };
const NO_HEADS = {};

function setKey(key: string, value: string) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Kept for this session only.
  }
}

export default function ChainView({ mode, onClose }: { mode: Mode; onClose: () => void }) {
  const t = useT();
  const { proxyView, isProxyViewError } = useProxiesData();
  const { runningMode } = useSystemData();
  const { refreshProxy } = useAppRefreshers();
  const { settings } = usePelmar();
  const timeout = timeoutOf(settings?.default_latency_timeout);
  const columns = useColumns(settings?.proxy_layout_column);
  const runtime = useQuery({ queryKey: ['getRuntimeConfig'], queryFn: getRuntimeConfig });

  const [picked, setPicked] = useState<string | null>(null);
  const group = selectedChainGroup(proxyView, mode, picked);
  const candidates = useMemo(
    () => chainCandidates(proxyView, mode, group, runtimeProxyNames(runtime.data)),
    [proxyView, mode, group, runtime.data],
  );

  const [stored, setStored] = useState<ChainItem[]>(loadChainItems);
  const [exitNode, setExitNode] = useState(() => readKey(CHAIN_EXIT_KEY));
  const items = useMemo(() => resolveChain(stored, proxyView ? candidates : undefined), [stored, candidates, proxyView]);
  const [busy, setBusy] = useState(false);
  const [duplicate, setDuplicate] = useState(false);

  // The resolved chain is saved by the effect below.
  const change = (next: ChainItem[]) => setStored(next);

  // The installed chain, read when the view opens, replaces the stored one when not empty.
  useEffect(() => {
    const exit = readKey(CHAIN_EXIT_KEY);
    if (!exit) return;
    let live = true;
    getRuntimeProxyChainConfig(exit)
      .then((text) => {
        const installed = parseInstalledChain(text, Date.now());
        if (live && installed.length) setStored(installed);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => saveChainItems(items), [items]);

  const testGroup = group?.name ?? CHAIN_GROUP.name;
  const shownGroup = group ?? CHAIN_GROUP;
  useGroupTestUrls(
    useMemo(() => [shownGroup], [shownGroup]),
    NO_HEADS,
    settings,
  );
  const signature = candidatesSignature(candidates);
  useEffect(() => {
    const resolved = candidates.filter((c) => c.kind !== 'unresolved');
    if (!resolved.length) return;
    const id = setTimeout(() => void delayManager.checkListDelay(resolved, testGroup, timeout), 100);
    return () => clearTimeout(id);
    // Only a new set of candidates starts a test.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signature, testGroup]);

  const connected = isConnected({ items, exitNode, mode, view: proxyView, group });
  const disabled = connectDisabled({ busy, connected, items, mode, view: proxyView, group });

  const chainMutation = (names: string[] | null) =>
    runMutation(() => updateProxyChainConfigInRuntime(names), { id: 'update-proxy-chain-runtime', errorNotice: false });
  const selectIn = async (groupName: string, node: string) => {
    await runMutation(() => selectNodeForGroup(groupName, node), { id: `select-proxy-node:${groupName}`, errorNotice: false });
    await runMutation(() => recordSelectedNode(groupName, node), {
      id: `persist-selected-node:${groupName}`,
      errorNotice: false,
    }).catch((e) => console.warn('[ChainView] remembering the selection failed:', e));
  };

  const connect = async () => {
    if (mode === 'global' && !proxyView?.global) return window.alert(t('proxies.feedback.chain.connectFailed'));
    if (items.length < 2 || items.some((i) => !i.recordId)) return window.alert(t('proxies.page.chain.minimumNodes'));
    setBusy(true);
    try {
      const { ok } = await chainMutation(items.map((i) => i.name));
      if (!ok) return;
      if (mode !== 'global' && !group) throw new Error('no chain group selected');
      const target = mode === 'global' ? 'GLOBAL' : group!.name;
      const exit = items[items.length - 1].name;
      await selectIn(target, exit);
      setKey(CHAIN_GROUP_KEY, target);
      setKey(CHAIN_EXIT_KEY, exit);
      setExitNode(exit);
      await refreshProxy();
    } catch (e) {
      console.error('[ChainView] connecting failed:', e);
      window.alert(t('proxies.feedback.chain.connectFailed'));
    } finally {
      setBusy(false);
    }
  };

  const disconnect = async () => {
    setBusy(true);
    try {
      const { ok } = await chainMutation(null);
      if (!ok) return;
      const target = mode === 'global' ? 'GLOBAL' : (group?.name ?? readKey(CHAIN_GROUP_KEY));
      if (target) {
        try {
          await selectIn(target, 'DIRECT');
        } catch {
          if (items[0]) await selectIn(target, items[0].name).catch(() => {});
        }
      }
      removeChainKeys();
      setExitNode(null);
      await runMutation(closeAllConnections, { id: 'close-all-connections', errorNotice: false }).catch(() => {});
      await refreshProxy();
      change([]);
    } catch (e) {
      console.error('[ChainView] disconnecting failed:', e);
      window.alert(t('proxies.feedback.chain.disconnectFailed'));
    } finally {
      setBusy(false);
    }
  };

  const deleteChain = async () => {
    try {
      const { ok } = await chainMutation(null);
      if (!ok) return;
      removeChainKeys();
      setExitNode(null);
      change([]);
    } catch (e) {
      pushNotice.error(e);
    }
  };

  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const pickGroup = async (name: string) => {
    try {
      const { ok } = await chainMutation(null);
      if (!ok) return;
    } catch (e) {
      console.warn('[ChainView] removing the chain failed:', e);
      return;
    }
    removeChainKeys();
    setExitNode(null);
    change([]);
    setPicked(name);
    setMenu(null);
  };

  const add = (_: ProxyGroupView, c: (typeof candidates)[number]) => {
    const r = addCandidate(items, c, Date.now());
    if (r.ok) change(r.items);
    else if (r.reason === 'duplicate') setDuplicate(true);
  };

  // Candidate rows and their scroll position.
  const rows = useMemo(() => {
    if (columns <= 1) return candidates.map((c) => [c]);
    const out = [];
    for (let i = 0; i < candidates.length; i += columns) out.push(candidates.slice(i, i + columns));
    return out;
  }, [candidates, columns]);
  const getItemKey = useRowKey(rows, (r, i) => `${r[0].name}:${i}`);
  const list = useRef<VirtualListHandle>(null);
  const scrollKey = `${mode}:chain:${group?.name ?? 'all'}`;
  const [offset, setOffset] = useState(0);
  const lastOffset = useRef(0);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    const target = loadScroll(scrollKey);
    if (target) requestAnimationFrame(() => list.current?.scrollTo({ top: target }));
  }, [rows.length, scrollKey]);
  useEffect(
    () => () => {
      if (saveTimer.current) clearTimeout(saveTimer.current);
      saveScroll(scrollKey, lastOffset.current);
    },
    [scrollKey],
  );
  const onScroll = (top: number) => {
    lastOffset.current = top;
    setOffset(top);
    if (saveTimer.current) return;
    saveTimer.current = setTimeout(() => {
      saveTimer.current = null;
      saveScroll(scrollKey, lastOffset.current);
    }, 500);
  };

  if (candidates.length === 0) {
    const reason: EmptyReason = runningMode === 'NotRunning' || isProxyViewError ? 'core-unavailable' : 'no-proxy-info';
    return <EmptyPanel reason={reason} />;
  }

  const groups = chainGroups(proxyView);
  return (
    <Box sx={{ display: 'flex', gap: 1.5, height: '100%' }} data-testid="chain-view">
      <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', position: 'relative' }}>
        {mode === 'rule' && groups.length > 0 && (
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1 }}>
            <Typography variant="body2">{t('proxies.page.chain.proxyRules')}</Typography>
            {group && <Chip size="small" label={`${group.name} (${group.type})`} data-testid="chain-group" />}
            <Button size="small" variant="outlined" onClick={(e) => setMenu(e.currentTarget)} data-testid="chain-select-rules">
              {t('proxies.page.chain.selectRules')}
            </Button>
            <Menu open={!!menu} anchorEl={menu} onClose={() => setMenu(null)} slotProps={{ paper: { sx: { maxHeight: 300 } } }}>
              {groups.length === 0 && <MenuItem disabled>{t('proxies.page.chain.noGroups')}</MenuItem>}
              {groups.map((g) => (
                <MenuItem
                  key={g.name}
                  selected={g.name === group?.name}
                  onClick={() => void pickGroup(g.name)}
                  data-testid="chain-group-item"
                >
                  <ListItemText
                    primary={g.name}
                    secondary={`${g.type} · ${t('proxies.page.chain.nodeCount', { count: g.members.length })}`}
                  />
                </MenuItem>
              ))}
            </Menu>
          </Box>
        )}
        <Box sx={{ flex: 1, minHeight: 0 }}>
          <VirtualList
            ref={list}
            count={rows.length}
            estimateSize={56}
            overscan={15}
            getItemKey={getItemKey}
            onScroll={(e) => onScroll(e.currentTarget.scrollTop)}
            renderItem={(i) => {
              const row = rows[i];
              if (columns <= 1)
                return (
                  <MemberItem
                    t={t}
                    member={row[0]}
                    group={shownGroup}
                    head={DETAILS}
                    timeout={timeout}
                    card={false}
                    onSelect={add}
                  />
                );
              return (
                <Box sx={{ display: 'grid', gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: 1, mb: 1 }}>
                  {row.map((c) => (
                    <MemberItem
                      key={c.name}
                      t={t}
                      member={c}
                      group={shownGroup}
                      head={DETAILS}
                      timeout={timeout}
                      card
                      onSelect={add}
                    />
                  ))}
                </Box>
              );
            }}
          />
        </Box>
        {offset > 100 && (
          <Fab
            size="small"
            sx={{ position: 'absolute', right: 12, bottom: 12 }}
            onClick={() => list.current?.scrollTo({ top: 0, behavior: 'smooth' })}
          >
            <VerticalAlignTopRounded />
          </Fab>
        )}
      </Box>
      <ChainPanel
        items={items}
        busy={busy}
        connected={connected}
        disabled={disabled}
        onConnect={() => void (connected ? disconnect() : connect())}
        onDelete={() => void deleteChain()}
        onClose={onClose}
        onRemove={(id) => change(stored.filter((i) => i.id !== id))}
        onMove={(from, to) => change(moveItem(stored, from, to))}
      />
      <Snackbar
        open={duplicate}
        autoHideDuration={3000}
        anchorOrigin={{ vertical: 'top', horizontal: 'center' }}
        onClose={() => setDuplicate(false)}
      >
        <Alert severity="warning" data-testid="chain-duplicate">
          {t('proxies.feedback.chain.duplicateNode')}
        </Alert>
      </Snackbar>
    </Box>
  );
}

function ChainPanel(p: {
  items: ChainItem[];
  busy: boolean;
  connected: boolean;
  disabled: boolean;
  onConnect: () => void;
  onDelete: () => void;
  onClose: () => void;
  onRemove: (id: string) => void;
  onMove: (from: number, to: number) => void;
}) {
  const t = useT();
  const drag = useRef<number | null>(null);
  const label = p.busy
    ? t('proxies.page.chain.connecting')
    : p.connected
      ? t('proxies.page.chain.disconnect')
      : t('proxies.page.chain.connect');
  const tip = !p.connected && p.items.length < 2 ? t('proxies.page.chain.minimumNodes') : '';
  return (
    <Box
      data-testid="chain-panel"
      sx={(theme) => ({
        width: 400,
        minWidth: 300,
        flexShrink: 1,
        display: 'flex',
        flexDirection: 'column',
        borderRadius: 2,
        p: 1.5,
        bgcolor: theme.palette.mode === 'dark' ? '#282A36' : '#ffffff',
      })}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, mb: 1 }}>
        <Typography sx={{ fontWeight: 700 }}>{t('proxies.page.chain.config')}</Typography>
        <Tooltip title={t('proxies.page.chain.warning')}>
          <WarningAmberRounded fontSize="small" color="warning" />
        </Tooltip>
        <Box sx={{ flex: 1 }} />
        {p.items.length > 0 && (
          <Tooltip title={t('proxies.page.chain.delete')}>
            <IconButton size="small" onClick={p.onDelete} data-testid="chain-delete" aria-label={t('proxies.page.chain.delete')}>
              <DeleteOutlineRounded fontSize="small" />
            </IconButton>
          </Tooltip>
        )}
        <Tooltip title={tip}>
          <span>
            <Button
              size="small"
              variant="contained"
              color={p.connected ? 'error' : 'success'}
              disabled={p.disabled}
              onClick={p.onConnect}
              data-testid="chain-connect"
            >
              {label}
            </Button>
          </span>
        </Tooltip>
      </Box>
      {p.items.length === 0 ? (
        <Box
          sx={{
            flex: 1,
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            justifyContent: 'center',
            gap: 1.5,
            textAlign: 'center',
          }}
        >
          <Typography variant="body2" color="warning.main">
            {t('proxies.page.chain.empty')}
          </Typography>
          <Button size="small" variant="outlined" onClick={p.onClose} data-testid="chain-close">
            {t('proxies.page.chain.close')}
          </Button>
        </Box>
      ) : (
        <>
          <Alert severity={p.items.length === 1 ? 'warning' : 'info'} sx={{ mb: 1, py: 0 }} data-testid="chain-notice">
            {p.items.length === 1 ? t('proxies.page.chain.minimumNodesHint') : t('proxies.page.chain.clickToAdd')}
          </Alert>
          <Box sx={{ overflowY: 'auto', flex: 1 }}>
            {p.items.map((item, i) => {
              const first = i === 0;
              const last = i === p.items.length - 1 && p.items.length >= 2;
              const role = first ? 'success' : last ? 'warning' : undefined;
              return (
                <Box key={item.id}>
                  <Box
                    data-testid="chain-item"
                    data-name={item.name}
                    data-resolved={!!item.recordId}
                    onDragOver={(e) => e.preventDefault()}
                    onDrop={() => {
                      if (drag.current !== null) p.onMove(drag.current, i);
                      drag.current = null;
                    }}
                    sx={{
                      display: 'flex',
                      alignItems: 'center',
                      gap: 1,
                      p: 1,
                      borderRadius: 2,
                      border: 1,
                      borderColor: role ? `${role}.main` : 'divider',
                      opacity: item.recordId ? 1 : 0.55,
                    }}
                  >
                    <Box
                      draggable
                      onDragStart={() => (drag.current = i)}
                      sx={{ display: 'flex', cursor: 'grab', color: 'text.secondary' }}
                      aria-label="drag"
                    >
                      <DragIndicatorRounded fontSize="small" />
                    </Box>
                    <Chip
                      size="small"
                      color={role ?? 'default'}
                      label={first ? t('proxies.page.chain.entry') : last ? t('proxies.page.chain.exit') : String(i + 1)}
                    />
                    <Typography noWrap sx={{ flex: 1, minWidth: 0, fontSize: 14 }}>
                      {item.name}
                    </Typography>
                    {item.type && <Chip size="small" variant="outlined" label={item.type} />}
                    {item.delay !== undefined && (
                      <Chip
                        size="small"
                        color={chainDelayColor(item.delay)}
                        label={item.delay > 0 ? `${item.delay}ms` : t('shared.labels.timeout')}
                      />
                    )}
                    <IconButton size="small" onClick={() => p.onRemove(item.id)} aria-label="remove">
                      <DeleteOutlineRounded fontSize="small" />
                    </IconButton>
                  </Box>
                  {i < p.items.length - 1 && (
                    <Box sx={{ display: 'flex', justifyContent: 'center', color: 'text.secondary' }}>
                      <ArrowDownwardRounded fontSize="small" />
                    </Box>
                  )}
                </Box>
              );
            })}
          </Box>
        </>
      )}
    </Box>
  );
}
