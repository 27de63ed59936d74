import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import CheckBoxOutlineBlankRounded from '@mui/icons-material/CheckBoxOutlineBlankRounded';
import CheckBoxRounded from '@mui/icons-material/CheckBoxRounded';
import DragIndicatorRounded from '@mui/icons-material/DragIndicatorRounded';
import RefreshRounded from '@mui/icons-material/RefreshRounded';
import { Box, CircularProgress, IconButton, LinearProgress, Menu, MenuItem, Tooltip, Typography, useTheme } from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import dayjs from 'dayjs';
import relativeTime from 'dayjs/plugin/relativeTime';
import { QRCodeSVG } from 'qrcode.react';
import { memo, type MouseEvent, useEffect, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { useSetProfileLoading } from '../../providers/app-store';
import { PROFILES_KEY } from '../../providers/profiles';
import { getNextUpdateTime, type PrfItem, updateProfile, viewProfile } from '../../services/cmds';
import { runMutation, useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { ProfileEditors, type ProfileEditorKey } from './editors';
import { openWebUrl } from './platform';
import {
  dateText,
  menuEntries,
  type MenuKey,
  nextUpdateStatus,
  qrText,
  relativeTimerDelay,
  sourceHost,
  updateOption,
  usageFigures,
} from './logic';

dayjs.extend(relativeTime);

export interface CardProps {
  item: PrfItem;
  selected: boolean;
  activating: boolean;
  updating: boolean;
  batchMode: boolean;
  inBatch: boolean;
  updateRevision: number;
  timerRevision: number;
  onSelect: (uid: string, force: boolean) => void;
  onEdit: (item: PrfItem) => void;
  onDelete: (uid: string) => void;
  onToggleSelect: (uid: string) => void;
  // A file of this profile was saved: its text as loaded and as saved.
  onSave?: (uid: string, prev: string, next: string) => void;
}

const MENU_LABELS: Record<MenuKey, string> = {
  home: 'home',
  select: 'select',
  qr: 'qr',
  editInfo: 'editInfo',
  editFile: 'editFile',
  editRules: 'editRules',
  editProxies: 'editProxies',
  editGroups: 'editGroups',
  extendConfig: 'extendConfig',
  extendScript: 'extendScript',
  openFile: 'openFile',
  update: 'update',
  updateViaProxy: 'updateViaProxy',
  delete: 'delete',
};

function useRelativeTick(updated: number) {
  const [, setTick] = useState(0);
  useEffect(() => {
    let handle: ReturnType<typeof setTimeout> | undefined;
    const plan = () => {
      const delay = relativeTimerDelay(updated, Date.now());
      if (delay === null) return;
      handle = setTimeout(() => {
        setTick((n) => n + 1);
        plan();
      }, delay);
    };
    plan();
    return () => clearTimeout(handle);
  }, [updated]);
}

function ProfileCardImpl(p: CardProps) {
  const t = useT();
  const theme = useTheme();
  const dark = theme.palette.mode === 'dark';
  const client = useQueryClient();
  const setLoading = useSetProfileLoading();
  const { item } = p;
  const uid = item.uid ?? '';
  const updated = item.updated ?? 0;
  const isRemote = !!item.url;
  const name = item.name || t('profiles.components.card.defaultName');
  const [anchor, setAnchor] = useState<{ left: number; top: number } | null>(null);
  const [nextMode, setNextMode] = useState(false);
  const [nextText, setNextText] = useState('');
  const [qrOpen, setQrOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [editor, setEditor] = useState<ProfileEditorKey | null>(null);
  useRelativeTick(updated);

  const sortable = useSortable({ id: uid });
  const style = { transform: CSS.Transform.toString(sortable.transform), transition: sortable.transition };

  const fetchNext = useLockFn(async () => {
    const interval = item.option?.update_interval;
    let next: number | null | 'error' = null;
    if (interval && interval > 0) {
      try {
        next = await getNextUpdateTime(uid);
      } catch (e) {
        console.error('[profile card] next update time:', e);
        next = 'error';
      }
    }
    const s = nextUpdateStatus(interval, next, Date.now());
    setNextText(
      s.key === 'next'
        ? `${t('profiles.components.card.nextUpdate.nextUp')} ${s.text}`
        : t(`profiles.components.card.nextUpdate.${s.key}`),
    );
  });

  useEffect(() => {
    if (nextMode) void fetchNext();
  }, [nextMode, item.option?.update_interval, updated, p.updateRevision, fetchNext]);
  const tickTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => {
    if (!nextMode || p.timerRevision === 0) return;
    clearTimeout(tickTimer.current);
    tickTimer.current = setTimeout(() => void fetchNext(), 1000);
    return () => clearTimeout(tickTimer.current);
    // Only a new timer revision schedules a tick; the mode is read as it is then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.timerRevision]);

  const runUpdate = useLockFn(async (mode: 'menu' | 'button' | 'viaProxy') => {
    setAnchor(null);
    setLoading([uid], true);
    try {
      await runMutation(() => updateProfile(uid, updateOption(mode, item.option)), {
        id: `update-profile:${uid}`,
        errorNotice: false,
      });
      await client.refetchQueries({ queryKey: PROFILES_KEY });
    } catch (e) {
      console.error('[profile card] update failed:', e);
    } finally {
      setLoading([uid], false);
    }
  });

  const openFile = useLockFn(async () => {
    try {
      await runMutation(() => viewProfile(uid), { id: 'view-profile', errorNotice: false });
    } catch (e) {
      pushNotice.error(e);
    }
  });

  const onMenu = (key: MenuKey) => {
    setAnchor(null);
    switch (key) {
      case 'home':
        void openWebUrl(item.home ?? '').catch((e) => pushNotice.error(e));
        break;
      case 'select':
        p.onSelect(uid, true);
        break;
      case 'qr':
        setQrOpen(true);
        break;
      case 'editInfo':
        p.onEdit(item);
        break;
      case 'openFile':
        void openFile();
        break;
      case 'editFile':
      case 'editRules':
      case 'editProxies':
      case 'editGroups':
      case 'extendConfig':
      case 'extendScript':
        setEditor(key);
        break;
      case 'update':
        void runUpdate('menu');
        break;
      case 'updateViaProxy':
        void runUpdate('viaProxy');
        break;
      case 'delete':
        if (p.batchMode) p.onToggleSelect(uid);
        else setConfirmOpen(true);
        break;
      default:
        break;
    }
  };

  const figures = item.extra ? usageFigures(item.extra) : null;
  const source = sourceHost(item.url);
  const sourceText =
    source.kind === 'host' ? source.host : source.kind === 'local' ? t('profiles.components.card.localFile') : '';
  const textColor = dark ? 'rgba(255,255,255,0.65)' : theme.palette.text.secondary;
  const relative = updated ? dayjs(updated * 1000).fromNow() : '';

  return (
    <>
      <Box
        ref={sortable.setNodeRef}
        style={style}
        data-testid="profile-card"
        data-uid={uid}
        data-selected={p.selected ? 'true' : 'false'}
        onClick={() => !p.activating && p.onSelect(uid, false)}
        onContextMenu={(e: MouseEvent) => {
          e.preventDefault();
          setAnchor({ left: e.clientX, top: e.clientY });
        }}
        sx={{
          position: 'relative',
          borderRadius: '8px',
          padding: '8px 16px',
          bgcolor: dark ? '#282A36' : '#ffffff',
          color: textColor,
          cursor: 'pointer',
          zIndex: sortable.isDragging ? 10 : undefined,
          ...(p.selected
            ? { borderLeft: `3px solid ${theme.palette.primary.main}`, width: 'calc(100% + 3px)', marginLeft: '-3px' }
            : {}),
        }}
      >
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
          {p.batchMode && (
            <IconButton
              size="small"
              sx={{ p: 0, color: p.inBatch ? 'primary.main' : undefined }}
              onClick={(e) => {
                e.stopPropagation();
                p.onToggleSelect(uid);
              }}
              data-testid="profile-check"
            >
              {p.inBatch ? <CheckBoxRounded fontSize="small" /> : <CheckBoxOutlineBlankRounded fontSize="small" />}
            </IconButton>
          )}
          <Box
            ref={sortable.setActivatorNodeRef}
            {...sortable.attributes}
            {...sortable.listeners}
            data-testid="drag-handle"
            sx={{ display: 'flex', cursor: 'move', touchAction: 'none' }}
            onClick={(e) => e.stopPropagation()}
          >
            <DragIndicatorRounded fontSize="small" />
          </Box>
          <Tooltip title={name}>
            <Typography
              component="h2"
              noWrap
              sx={{ fontSize: 18, fontWeight: 600, lineHeight: '26px', flex: 1, color: p.selected ? 'primary.main' : undefined }}
            >
              {name}
            </Typography>
          </Tooltip>
          {isRemote && (
            <Tooltip title={t('profiles.components.card.refresh')}>
              <span>
                <IconButton
                  size="small"
                  disabled={p.updating}
                  data-testid="profile-refresh"
                  onClick={(e) => {
                    e.stopPropagation();
                    if (!p.activating && !p.updating) void runUpdate('button');
                  }}
                  sx={
                    p.updating
                      ? { animation: 'tw-spin 1s linear infinite', '@keyframes tw-spin': { to: { transform: 'rotate(360deg)' } } }
                      : undefined
                  }
                >
                  <RefreshRounded fontSize="small" />
                </IconButton>
              </span>
            </Tooltip>
          )}
        </Box>
        <Box sx={{ height: 26, display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 1 }}>
          {item.desc ? (
            <Typography noWrap sx={{ fontSize: 14 }}>
              {item.desc}
            </Typography>
          ) : isRemote ? (
            <Tooltip title={`${t('profiles.components.card.from')} ${sourceText}`}>
              <Typography noWrap sx={{ fontSize: 14 }}>
                {sourceText}
              </Typography>
            </Tooltip>
          ) : (
            <span />
          )}
          {isRemote && (
            <Tooltip
              title={
                nextMode ? (
                  t('profiles.components.card.clickShowLast')
                ) : (
                  <span style={{ whiteSpace: 'pre-line' }}>
                    {`${t('profiles.components.card.updateTime')}: ${dateText(updated)}\n${t('profiles.components.card.clickShowNext')}`}
                  </span>
                )
              }
            >
              <Typography
                data-testid="profile-time"
                noWrap
                sx={{ fontSize: 14, flexShrink: 0, '&:hover': { textDecoration: 'underline dashed', color: 'primary.main' } }}
                onClick={(e) => {
                  e.stopPropagation();
                  setNextMode((m) => !m);
                }}
              >
                {nextMode ? nextText : relative}
              </Typography>
            </Tooltip>
          )}
        </Box>
        {figures ? (
          <Box sx={{ display: 'flex', justifyContent: 'space-between', fontSize: 14 }}>
            <Tooltip title={t('profiles.components.card.usedTotal')}>
              <Typography data-testid="profile-usage" sx={{ fontSize: 14 }}>{`${figures.used} / ${figures.total}`}</Typography>
            </Tooltip>
            <Tooltip title={t('profiles.components.card.expireTime')}>
              <Typography data-testid="profile-expire" sx={{ fontSize: 14 }}>
                {dateText(item.extra?.expire)}
              </Typography>
            </Tooltip>
          </Box>
        ) : (
          <Tooltip title={t('profiles.components.card.updateTime')}>
            <Typography sx={{ fontSize: 12, textAlign: 'right' }}>{dateText(updated)}</Typography>
          </Tooltip>
        )}
        {figures?.showBar && (
          <LinearProgress
            variant="determinate"
            value={figures.percent}
            data-testid="profile-bar"
            sx={{ mt: 0.5, borderRadius: 1 }}
          />
        )}
        {p.activating && (
          <Box
            data-testid="profile-busy"
            onClick={(e) => e.stopPropagation()}
            sx={{
              position: 'absolute',
              inset: 0,
              borderRadius: '8px',
              backdropFilter: 'blur(2px)',
              bgcolor: 'rgba(0,0,0,0.1)',
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              animation: 'tw-pulse 1.5s ease-in-out infinite',
              '@keyframes tw-pulse': { '50%': { opacity: 0.5 } },
            }}
          >
            <CircularProgress size={20} />
          </Box>
        )}
      </Box>
      <Menu
        open={anchor !== null}
        anchorReference="anchorPosition"
        anchorPosition={anchor ?? undefined}
        onClose={() => setAnchor(null)}
        transitionDuration={225}
        onClick={(e) => e.stopPropagation()}
        onContextMenu={(e) => {
          e.preventDefault();
          setAnchor(null);
        }}
        slotProps={{ list: { dense: true, sx: { minWidth: 120 } } }}
      >
        {menuEntries(item).map(({ key, disabled }) => (
          <MenuItem
            key={key}
            disabled={disabled}
            onClick={() => onMenu(key)}
            sx={key === 'delete' ? { color: 'error.main' } : undefined}
          >
            {t(`profiles.components.menu.${MENU_LABELS[key]}`)}
          </MenuItem>
        ))}
      </Menu>
      {confirmOpen && (
        <DialogFrame
          open
          title={t('profiles.components.confirmDelete.title')}
          onOk={() => {
            setConfirmOpen(false);
            p.onDelete(uid);
          }}
          onCancel={() => setConfirmOpen(false)}
          onClose={() => setConfirmOpen(false)}
          contentSx={{ width: { xs: 320, sm: 420 } }}
        >
          <Typography sx={{ userSelect: 'text', wordBreak: 'break-word' }} onClick={(e) => e.stopPropagation()}>
            {t('profiles.components.confirmDelete.message')}
          </Typography>
        </DialogFrame>
      )}
      <ProfileEditors
        which={editor}
        item={item}
        onSave={(prev, next) => p.onSave?.(uid, prev, next)}
        onClose={() => setEditor(null)}
      />
      {qrOpen && item.url && (
        <DialogFrame
          open
          title={t('profiles.components.qr.title')}
          disableOk
          onCancel={() => setQrOpen(false)}
          onClose={() => setQrOpen(false)}
        >
          <Box
            sx={{ bgcolor: '#fff', borderRadius: 2, p: 2, display: 'flex', justifyContent: 'center' }}
            onClick={(e) => e.stopPropagation()}
          >
            <QRCodeSVG value={qrText(item.url, name)} size={256} level="M" />
          </Box>
        </DialogFrame>
      )}
    </>
  );
}

export const ProfileCard = memo(ProfileCardImpl);
