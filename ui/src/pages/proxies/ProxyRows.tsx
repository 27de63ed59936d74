// The rows of the proxies page: group header, group tools, member row and member card.
import CheckCircleOutlineRounded from '@mui/icons-material/CheckCircleOutlineRounded';
import FilterAltOutlined from '@mui/icons-material/FilterAltOutlined';
import LinkRounded from '@mui/icons-material/LinkRounded';
import MyLocationRounded from '@mui/icons-material/MyLocationRounded';
import NetworkCheckRounded from '@mui/icons-material/NetworkCheckRounded';
import SortByAlphaRounded from '@mui/icons-material/SortByAlphaRounded';
import SortRounded from '@mui/icons-material/SortRounded';
import TimerOutlined from '@mui/icons-material/TimerOutlined';
import VisibilityOffOutlined from '@mui/icons-material/VisibilityOffOutlined';
import VisibilityOutlined from '@mui/icons-material/VisibilityOutlined';
import { alpha, Box, CircularProgress, IconButton, TextField, Tooltip, type Theme } from '@mui/material';
import { memo, type ReactElement, type ReactNode, useEffect, useRef, useState } from 'react';

import { FilterBox } from '../../components/base/FilterBox';
import { IconImage } from '../../components/base/IconImage';
import type { ProxyGroupView } from '../../services/cmds';
import { DELAY_TESTING, delayManager, formatDelay, formatDelayColor, type ResolvedMember } from '../../services/delay-manager';
import { useT } from '../../services/use-t';
import { BUILTIN_NAMES, type HeadState, iconSource, memberType } from './logic';
import { useGroupIcon } from './use-group-icon';

export interface ToolActions {
  locate: () => void;
  check: () => void;
  patch: (patch: Partial<HeadState>) => void;
  filter: (patch: Partial<HeadState>) => void;
}

const SORT_KEYS = ['sortDefault', 'sortDelay', 'sortName'];
const SORT_ICONS = [SortRounded, TimerOutlined, SortByAlphaRounded];

function ToolButton({
  title,
  onClick,
  children,
  testId,
}: {
  title: string;
  onClick: () => void;
  children: ReactNode;
  testId: string;
}) {
  return (
    <Tooltip title={title}>
      <IconButton
        size="small"
        color="inherit"
        aria-label={title}
        data-testid={testId}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
      >
        {children}
      </IconButton>
    </Tooltip>
  );
}

export function GroupTools({
  group,
  head,
  actions,
  fieldsFirst,
  inHeader,
}: {
  group: ProxyGroupView;
  head: HeadState;
  actions: ToolActions;
  fieldsFirst: boolean;
  inHeader: boolean;
}) {
  const t = useT();
  const open = inHeader && !head.open ? { open: true } : {};
  const SortIcon = SORT_ICONS[head.sortType] ?? SortRounded;
  const urlRef = useRef<HTMLInputElement>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (head.textState === null) return;
    const id = setTimeout(() => (head.textState === 'url' ? urlRef : filterRef).current?.focus(), 100);
    return () => clearTimeout(id);
  }, [head.textState]);

  const field =
    head.textState === 'filter' ? (
      <Box onClick={(e) => e.stopPropagation()} sx={{ width: 240 }} data-testid="group-filter">
        <FilterBox
          inputRef={filterRef}
          defaultValue={head.filterText}
          matchCase={head.filterMatchCase}
          matchWholeWord={head.filterMatchWholeWord}
          useRegularExpression={head.filterUseRegularExpression}
          onSearch={(_, s) =>
            actions.filter({
              filterText: s.text,
              filterMatchCase: s.matchCase,
              filterMatchWholeWord: s.matchWholeWord,
              filterUseRegularExpression: s.useRegularExpression,
            })
          }
        />
      </Box>
    ) : head.textState === 'url' ? (
      <TextField
        size="small"
        inputRef={urlRef}
        autoComplete="off"
        placeholder={t('proxies.page.placeholders.testUrl')}
        value={head.testUrl}
        onClick={(e) => e.stopPropagation()}
        onChange={(e) => actions.patch({ testUrl: e.target.value })}
        sx={{ width: 240 }}
        slotProps={{ htmlInput: { 'data-testid': 'group-test-url' } }}
      />
    ) : null;

  const buttons = (
    <Box sx={{ display: 'flex', alignItems: 'center' }}>
      <ToolButton
        title={t('proxies.page.tools.locate')}
        testId="tool-locate"
        onClick={() => (actions.patch(open), actions.locate())}
      >
        <MyLocationRounded fontSize="small" />
      </ToolButton>
      <ToolButton
        title={t('proxies.page.tools.delayCheck')}
        testId="tool-check"
        onClick={() => (actions.patch(open), actions.check())}
      >
        <NetworkCheckRounded fontSize="small" />
      </ToolButton>
      <ToolButton
        title={t(`proxies.page.tools.${SORT_KEYS[head.sortType] ?? 'sortDefault'}`)}
        testId="tool-sort"
        onClick={() => actions.patch({ ...open, sortType: ((head.sortType + 1) % 3) as 0 | 1 | 2 })}
      >
        <SortIcon fontSize="small" />
      </ToolButton>
      <ToolButton
        title={t('proxies.page.tools.testUrl')}
        testId="tool-url"
        onClick={() => actions.patch({ textState: head.textState === 'url' ? null : 'url' })}
      >
        <LinkRounded fontSize="small" />
      </ToolButton>
      <ToolButton
        title={t(head.showType ? 'proxies.page.tools.proxyBasic' : 'proxies.page.tools.proxyDetail')}
        testId="tool-details"
        onClick={() => actions.patch({ ...open, showType: !head.showType })}
      >
        {head.showType ? <VisibilityOutlined fontSize="small" /> : <VisibilityOffOutlined fontSize="small" />}
      </ToolButton>
      <ToolButton
        title={t('proxies.page.tools.filter')}
        testId="tool-filter"
        onClick={() => actions.patch(head.textState === 'filter' ? { textState: null } : { ...open, textState: 'filter' })}
      >
        <FilterAltOutlined fontSize="small" />
      </ToolButton>
    </Box>
  );
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }} data-testid="group-tools" data-group={group.name}>
      {fieldsFirst ? field : null}
      {buttons}
      {fieldsFirst ? null : field}
    </Box>
  );
}

function GroupIcon({ group }: { group: ProxyGroupView }) {
  const sources = useGroupIcon(group.name, group.icon);
  return <IconImage sources={sources} testId="group-icon" style={{ width: 32, marginRight: 8, flexShrink: 0 }} />;
}

// The expand arrow as a plain element: a styled icon per header costs a style pass each.
const EXPAND_MORE =
  'M15.88 9.29 12 13.17 8.12 9.29a.996.996 0 0 0-1.41 0c-.39.39-.39 1.02 0 1.41l4.59 4.59c.39.39 1.02.39 1.41 0l4.59-4.59c.39-.39.39-1.02 0-1.41-.39-.38-1.03-.39-1.42 0';

// The count's tooltip comes with the tools, after the list's first paint.
function CountChip({ count, withTooltip }: { count: number; withTooltip: boolean }) {
  const chip = (
    <span className="tw-chip" data-testid="group-count">
      {count}
    </span>
  );
  return withTooltip ? <CountTooltip>{chip}</CountTooltip> : chip;
}

function CountTooltip({ children }: { children: ReactElement }) {
  const t = useT();
  return <Tooltip title={t('proxies.page.labels.proxyCount')}>{children}</Tooltip>;
}

export function GroupHeader({
  group,
  head,
  stuck,
  showIcon,
  toolsLeft,
  tools,
  onToggle,
  onSwap,
}: {
  group: ProxyGroupView;
  head: HeadState;
  stuck: boolean;
  showIcon: boolean;
  toolsLeft: boolean;
  tools: ReactNode;
  onToggle: () => void;
  onSwap: () => void;
}) {
  const drag = useRef<{ x: number; y: number; side: string } | null>(null);
  return (
    <div
      className="tw-group"
      data-testid="group-header"
      data-group={group.name}
      data-open={head.open}
      data-shadow={(stuck && head.open) || undefined}
      data-tools-left={toolsLeft || undefined}
      onClick={onToggle}
      onPointerUp={(e) => {
        // A drag of one block onto the other swaps the sides for every group.
        const d = drag.current;
        drag.current = null;
        if (!d || Math.hypot(e.clientX - d.x, e.clientY - d.y) < 6) return;
        const over = (document.elementFromPoint(e.clientX, e.clientY) as HTMLElement | null)?.closest('[data-block]');
        if (over && over.getAttribute('data-block') !== d.side) onSwap();
      }}
    >
      <div
        className="tw-group-name-block"
        data-block="name"
        onPointerDown={(e) => (drag.current = { x: e.clientX, y: e.clientY, side: 'name' })}
      >
        {showIcon && iconSource(group.icon) && <GroupIcon group={group} />}
        <div className="tw-group-text">
          <p className="tw-group-name" data-testid="group-name">
            {group.name}
          </p>
          <div className="tw-group-line">
            <span className="tw-chip" data-outlined="">
              {group.type}
            </span>
            <span className="tw-group-now" data-testid="group-now">
              {group.now}
            </span>
          </div>
        </div>
      </div>
      <div
        className="tw-group-tools"
        data-block="tools"
        onPointerDown={(e) => {
          if ((e.target as HTMLElement).closest('input')) return;
          drag.current = { x: e.clientX, y: e.clientY, side: 'tools' };
        }}
      >
        <CountChip count={group.members.length} withTooltip={tools !== false && tools != null} />
        {tools}
      </div>
      <svg className="tw-group-expand" data-open={head.open} viewBox="0 0 24 24" aria-hidden="true">
        <path d={EXPAND_MORE} />
      </svg>
    </div>
  );
}

// The delay state of one row, fed by the delay store's per-frame flush.
function useMemberDelay(member: ResolvedMember, group: ProxyGroupView) {
  const [delay, setDelay] = useState(() => delayManager.getDelayFix(member, group.name));
  // A new view brings new history; the store's value still wins while it is fresh.
  useEffect(() => setDelay(delayManager.getDelayFix(member, group.name)), [member, group.name]);
  useEffect(() => {
    const cb = (e: { delay: number }) => setDelay((old) => (old === e.delay ? old : e.delay));
    delayManager.setListener(member.name, group.name, cb);
    return () => delayManager.removeListener(member.name, group.name, cb);
  }, [member.name, group.name]);
  return [delay, setDelay] as const;
}

const noDelayArea = (m: ResolvedMember) => m.kind === 'unresolved' || BUILTIN_NAMES.has(m.name);

const FLAGS = ['udp', 'xudp', 'tfo', 'mptcp', 'smux'] as const;

function Badges({ member }: { member: ResolvedMember }) {
  if (member.kind !== 'node') return null;
  return (
    <>
      {FLAGS.filter((f) => member.record[f]).map((f) => (
        <span key={f} className="tw-member-badge">
          {f.toUpperCase()}
        </span>
      ))}
    </>
  );
}

const DELAY_COLOURS = ['success', 'primary', 'warning', 'error'] as const;

// Group headers, member rows and cards are plain elements styled by these classes, set once
// on the page: scrolling a long group mounts rows on every frame, the first list mounts a
// header per visible group, and a styled component per part costs a style pass each.
const rowStyles = (theme: Theme) => {
  const dark = theme.palette.mode === 'dark';
  const noWrap = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;
  const base = theme.shape.borderRadius;
  const radius = (n: number) => (typeof base === 'number' ? base * n : base);
  return {
    '& .tw-group': {
      height: 68,
      marginBottom: theme.spacing(1),
      padding: theme.spacing(0.5, 1),
      display: 'flex',
      alignItems: 'center',
      gap: theme.spacing(1),
      cursor: 'pointer',
      borderRadius: radius(2),
      backgroundColor: dark ? '#282A36' : '#ffffff',
    },
    '& .tw-group[data-shadow]': { boxShadow: theme.shadows[3] },
    '& .tw-group-name-block': { display: 'flex', alignItems: 'center', minWidth: 0, flex: 1, order: 0 },
    '& .tw-group[data-tools-left] .tw-group-name-block': { order: 2 },
    '& .tw-group-text': { minWidth: 0 },
    '& .tw-group-name': { ...theme.typography.body1, fontSize: 16, fontWeight: 700, margin: 0, ...noWrap },
    '& .tw-group-line': { display: 'flex', alignItems: 'center', gap: theme.spacing(0.75), minWidth: 0 },
    '& .tw-group-now': { ...theme.typography.caption, color: theme.palette.text.secondary, ...noWrap },
    '& .tw-group-tools': { display: 'flex', alignItems: 'center', gap: theme.spacing(1), order: 1 },
    '& .tw-group-expand': { order: 3, width: 24, height: 24, flexShrink: 0, fill: 'currentColor' },
    '& .tw-group-expand[data-open="true"]': { transform: 'rotate(180deg)' },
    '& .tw-chip': {
      display: 'inline-flex',
      alignItems: 'center',
      flexShrink: 0,
      boxSizing: 'border-box',
      height: 24,
      padding: theme.spacing(0, 1),
      borderRadius: 16,
      fontFamily: 'inherit',
      fontSize: 13,
      whiteSpace: 'nowrap',
      color: theme.palette.text.primary,
      backgroundColor: theme.palette.action.selected,
    },
    '& .tw-chip[data-outlined]': {
      height: 18,
      fontSize: 11,
      padding: '0 7px',
      backgroundColor: 'transparent',
      border: `1px solid ${dark ? theme.palette.grey[700] : theme.palette.grey[400]}`,
    },
    '& .tw-member': {
      position: 'relative',
      display: 'flex',
      alignItems: 'center',
      padding: theme.spacing(0, 1.5),
      borderRadius: radius(2),
      backgroundColor: dark ? '#24252f' : '#ffffff',
      cursor: 'pointer',
      minHeight: 40,
      marginBottom: theme.spacing(1),
    },
    '& .tw-member[data-card]': { height: 56, minHeight: 0, marginBottom: 0 },
    '& .tw-member[data-selected="true"]': {
      backgroundColor: alpha(theme.palette.primary.main, dark ? 0.35 : 0.15),
      boxShadow: `inset 3px 0 0 ${dark ? theme.palette.primary.light : theme.palette.primary.main}`,
    },
    '& .tw-member[data-unresolved]': { cursor: 'default', opacity: 0.5 },
    '& .tw-member-main': { flex: 1, minWidth: 0 },
    '& .tw-member-name': { ...theme.typography.body1, fontSize: 14, minWidth: 0, margin: 0, ...noWrap },
    '& .tw-member-type': { ...theme.typography.caption, color: theme.palette.text.secondary, display: 'block', ...noWrap },
    '& .tw-member:not([data-card]) .tw-member-type': { marginLeft: theme.spacing(1) },
    '& .tw-member-badge': {
      fontSize: 10,
      padding: theme.spacing(0, 0.5),
      border: `1px solid ${theme.palette.divider}`,
      borderRadius: radius(0.5),
      marginLeft: theme.spacing(0.5),
    },
    '& .tw-member-delay': {
      marginLeft: 'auto',
      paddingLeft: theme.spacing(1),
      minWidth: 36,
      display: 'flex',
      justifyContent: 'flex-end',
    },
    '& .tw-member[data-card] .tw-member-delay': { marginLeft: theme.spacing(1), paddingLeft: 0 },
    '& .tw-member-pin': { position: 'absolute', top: 2, right: 4, fontSize: 12, filter: 'grayscale(1)' },
    '& .tw-member[data-selected="true"] .tw-member-pin': { filter: 'none' },
    '& .tw-delay': { fontSize: 13, cursor: 'pointer', color: theme.palette.text.secondary },
    ...Object.fromEntries(DELAY_COLOURS.map((c) => [`& .tw-delay[data-colour="${c}"]`, { color: theme.palette[c].main }])),
  };
};

const UNITLESS = new Set(['opacity', 'flex', 'flexShrink', 'fontWeight', 'lineHeight', 'order', 'zIndex']);
const kebab = (k: string) => k.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

// The rules above as a stylesheet under `scope`.
export function rowCss(theme: Theme, scope: string): string {
  return Object.entries(rowStyles(theme))
    .map(([selector, rules]) => {
      const body = Object.entries(rules as Record<string, unknown>)
        .filter(([, v]) => typeof v === 'string' || typeof v === 'number')
        .map(([k, v]) => `${kebab(k)}:${typeof v === 'number' && !UNITLESS.has(k) ? `${v}px` : v}`)
        .join(';');
      return `${selector.replace(/^&/, scope)}{${body}}`;
    })
    .join('\n');
}

// The rows' stylesheet under the page's `.tw-rows`: the style engine's compile of these
// rules cost more than the rest of the page's first list.
export const pageRowCss = (theme: Theme) => rowCss(theme, '.tw-rows');

// The page's translate function: a translation hook per row costs more than the rest of the
// row when a scroll mounts rows on every frame.
export type Translate = (key: string, params?: Record<string, unknown>) => string;

interface MemberProps {
  t: Translate;
  member: ResolvedMember;
  group: ProxyGroupView;
  head: HeadState;
  timeout: number;
  card: boolean;
  onSelect: (group: ProxyGroupView, member: ResolvedMember) => void;
}

export const MemberItem = memo(function MemberItem({ t, member, group, head, timeout, card, onSelect }: MemberProps) {
  const [delay, setDelay] = useMemberDelay(member, group);
  const [hover, setHover] = useState(false);
  const selected = group.now === member.name;
  const unresolved = member.kind === 'unresolved';
  const showDelay = !noDelayArea(member);
  const sub = member.kind === 'group' ? member.group.now : undefined;

  const test = async (e: React.MouseEvent) => {
    e.stopPropagation();
    setDelay(DELAY_TESTING);
    const entry = await delayManager.checkDelay(member, group.name, timeout);
    setDelay(entry.delay);
  };

  let area: ReactNode = null;
  // The colour as the palette's name: "success.main" is "success".
  const clickable = (text: string, color?: string) => (
    <span className="tw-delay" data-testid="delay" data-colour={color?.split('.')[0]} onClick={test}>
      {text}
    </span>
  );
  if (showDelay && delay === DELAY_TESTING) {
    area = <CircularProgress size={14} data-testid="delay-testing" />;
  } else if (showDelay && hover && !(delay > 0)) {
    area = clickable(t('shared.actions.check'));
  } else if (showDelay && (card ? delay >= 0 : delay > 0)) {
    area = clickable(formatDelay(delay, timeout), formatDelayColor(delay, timeout));
  } else if (selected && !hover && !(card && member.kind === 'node' && member.record.type === 'Direct')) {
    area = <CheckCircleOutlineRounded fontSize="small" color="primary" />;
  } else if (showDelay) {
    area = clickable('');
  }

  const pinned = group.fixed === member.name;
  const pin = pinned ? (
    <Tooltip title={group.type === 'URLTest' ? t('proxies.page.labels.delayCheckToCancelFixed') : ''}>
      <span className="tw-member-pin">📌</span>
    </Tooltip>
  ) : null;

  const typeText = memberType(member);
  const common = {
    className: 'tw-member',
    'data-testid': 'proxy-member',
    'data-name': member.name,
    'data-selected': selected,
    'data-unresolved': unresolved || undefined,
    onClick: () => !unresolved && onSelect(group, member),
    onMouseEnter: () => setHover(true),
    onMouseLeave: () => setHover(false),
  };

  if (card) {
    return (
      <Tooltip title={sub ? `${member.name}\n${sub}` : member.name} enterDelay={600}>
        <div {...common} data-card="">
          {pin}
          <div className="tw-member-main">
            <p className="tw-member-name">{member.name}</p>
            {head.showType && (
              <div className="tw-member-type">
                {sub ? `${sub} ` : ''}
                {typeText}
                <Badges member={member} />
              </div>
            )}
          </div>
          <div className="tw-member-delay">{area}</div>
        </div>
      </Tooltip>
    );
  }
  return (
    <div {...common}>
      {pin}
      <p className="tw-member-name">
        {member.name}
        {head.showType && sub ? ` - ${sub}` : ''}
      </p>
      {head.showType && (
        <span className="tw-member-type">
          {typeText}
          <Badges member={member} />
        </span>
      )}
      <div className="tw-member-delay">{area}</div>
    </div>
  );
});
