import {
  closestCenter,
  DndContext,
  type DragEndEvent,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
} from '@dnd-kit/core';
import { rectSortingStrategy, SortableContext, sortableKeyboardCoordinates } from '@dnd-kit/sortable';
import CheckBoxOutlineBlankRounded from '@mui/icons-material/CheckBoxOutlineBlankRounded';
import CheckBoxRounded from '@mui/icons-material/CheckBoxRounded';
import ChecklistRounded from '@mui/icons-material/ChecklistRounded';
import ClearRounded from '@mui/icons-material/ClearRounded';
import ContentPasteRounded from '@mui/icons-material/ContentPasteRounded';
import DeleteRounded from '@mui/icons-material/DeleteRounded';
import IndeterminateCheckBoxRounded from '@mui/icons-material/IndeterminateCheckBoxRounded';
import LocalFireDepartmentRounded from '@mui/icons-material/LocalFireDepartmentRounded';
import RefreshRounded from '@mui/icons-material/RefreshRounded';
import TextSnippetOutlined from '@mui/icons-material/TextSnippetOutlined';
import WarningRounded from '@mui/icons-material/WarningRounded';
import { Box, Button, Divider, Grid, IconButton, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { type KeyboardEvent, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { useProfileUpdates, useSetProfileLoading } from '../../providers/app-store';
import { fetchProfilesInto, PROFILES_KEY, useProfiles } from '../../providers/profiles';
import {
  closeAllConnections,
  createProfile,
  deleteProfile,
  enhanceProfiles,
  getRuntimeLogs,
  importProfile,
  type PrfItem,
  reorderProfile,
  updateProfile,
} from '../../services/cmds';
import { runMutation, useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { revalidate } from '../../services/query';
import { useT } from '../../services/use-t';
import { GlobalItemCard, RuntimeConfigViewer, type RuntimeViewerHandle } from './GlobalItems';
import {
  afterImportRefresh,
  finishDrag,
  handleDroppedPaths,
  importWithRetry,
  isShownItem,
  isValidProfileUrl,
  realTimers,
  runPool,
  SwitchQueue,
  throttle,
  updateAllTargets,
} from './logic';
import { onFileDrop, readClipboardText, readTextFile } from './platform';
import { ProfileCard } from './ProfileCard';
import { ProfileViewer, type ProfileViewerHandle } from './ProfileViewer';

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const RUNTIME_LOGS_KEY = ['getRuntimeLogs'];
const debugOn = () => {
  try {
    return localStorage.getItem('tarnwick-profile-debug') === '1';
  } catch {
    return false;
  }
};

export default function ProfilesPage() {
  const t = useT();
  const client = useQueryClient();
  const { profiles, patchProfiles, mutateProfiles, error, isStale } = useProfiles();
  const runtimeLogs = useQuery({ queryKey: RUNTIME_LOGS_KEY, queryFn: getRuntimeLogs });
  const updates = useProfileUpdates();
  const setLoading = useSetProfileLoading();

  const [url, setUrl] = useState('');
  const [importing, setImporting] = useState(false);
  const [activating, setActivating] = useState<string[]>([]);
  const [switchTarget, setSwitchTarget] = useState<string | null>(null);
  const [overlayUid, setOverlayUid] = useState<string | null>(null);
  const [batchMode, setBatchMode] = useState(false);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [dragKey, setDragKey] = useState(0);
  const composing = useRef(false);
  const viewer = useRef<ProfileViewerHandle>(null);
  const runtimeViewer = useRef<RuntimeViewerHandle>(null);

  const items = useMemo(() => (profiles?.items ?? []).filter(isShownItem), [profiles]);
  const uids = useMemo(() => items.map((i) => i.uid ?? ''), [items]);
  const currentUid = profiles?.current ?? null;

  const rereadLogs = useCallback(() => revalidate(RUNTIME_LOGS_KEY, client), [client]);

  const queue = useMemo(
    () =>
      new SwitchQueue({
        patch: (uid) => patchProfiles({ current: uid }),
        afterValid: async () => {
          await rereadLogs();
          await runMutation(closeAllConnections, { id: 'close-all-connections', errorNotice: false }).catch(() => {});
        },
        busy: () => pushNotice.info('profiles.page.feedback.notifications.switchBusy', 2000),
        success: () => pushNotice.success('profiles.page.feedback.notifications.switched', 1000),
        failure: (e) => pushNotice.error(e, 4000),
        setSelected: setSwitchTarget,
        setOverlay: setOverlayUid,
        timers: realTimers,
        debug: (line) => debugOn() && console.debug(line),
      }),
    [patchProfiles, rereadLogs],
  );
  useEffect(() => () => queue.unmount(), [queue]);
  useEffect(() => {
    queue.confirmed = currentUid;
  }, [currentUid, queue]);

  const reactivate = useLockFn(async (withNotice: boolean) => {
    if (queue.running) return;
    if (currentUid) setActivating([currentUid]);
    try {
      const { value } = await runMutation(enhanceProfiles, { id: 'enhance-profiles', errorNotice: false });
      if (!value) return;
      await rereadLogs();
      if (withNotice) pushNotice.success('profiles.page.feedback.notifications.reactivated', 1000);
    } catch (e) {
      pushNotice.error(e, 3000);
    } finally {
      setActivating([]);
    }
  });

  const onImport = async () => {
    if (!url) return;
    if (!isValidProfileUrl(url)) {
      pushNotice.error('profiles.page.feedback.notifications.invalidUrl');
      return;
    }
    setImporting(true);
    const before = currentUid;
    try {
      const ok = await importWithRetry(url, {
        importProfile: (u, option) => runMutation(() => importProfile(u, option), { id: 'import-profile', errorNotice: false }),
        firstCause: (cause) => t('profiles.page.feedback.notifications.importFirstCause', { cause }),
        notice: (type, key, failure) => {
          if (key.endsWith('importFailedPlain')) pushNotice.error(failure);
          else if (failure !== undefined) pushNotice[type](key, failure);
          else pushNotice[type](key);
        },
      });
      if (ok) {
        setUrl('');
        await afterImportRefresh(before, {
          fetchList: () => fetchProfilesInto(client),
          wait,
          reactivate: () => reactivate(false),
          notice: (key, duration) => pushNotice.error(key, duration),
        });
      }
    } finally {
      setImporting(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && url && !importing && !composing.current && !e.nativeEvent.isComposing) void onImport();
  };

  const onPaste = async () => {
    const text = await readClipboardText().catch(() => '');
    if (text) setUrl(text);
  };

  useEffect(() => {
    let unlisten: (() => void | Promise<void>) | undefined;
    let alive = true;
    void onFileDrop(
      (paths) =>
        void handleDroppedPaths(paths, {
          readText: readTextFile,
          create: (item, text) =>
            runMutation(() => createProfile(item, text), {
              id: 'create-profile',
              errorNotice: false,
              revalidate: [PROFILES_KEY],
            }),
          enhance: () => runMutation(enhanceProfiles, { id: 'enhance-profiles', errorNotice: false }),
          notYaml: () => pushNotice.error('profiles.page.feedback.notifications.onlyYaml'),
        }),
    )
      .then((u) => {
        if (alive) unlisten = u;
        else void u();
      })
      .catch((e) => console.error('[profiles] file drop listener:', e));
    return () => {
      alive = false;
      void unlisten?.();
    };
  }, []);

  const onDelete = useLockFn(async (uid: string) => {
    setActivating([uid]);
    try {
      await runMutation(() => deleteProfile(uid), { id: 'delete-profile', errorNotice: false });
      await mutateProfiles();
      await rereadLogs();
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setActivating([]);
    }
  });

  const onBatchDelete = useLockFn(async () => {
    if (selection.size === 0) return;
    if (currentUid && selection.has(currentUid)) setActivating([currentUid]);
    try {
      for (const uid of selection) await runMutation(() => deleteProfile(uid), { id: 'delete-profile', errorNotice: false });
      await mutateProfiles();
      await rereadLogs();
      setSelection(new Set());
      setBatchMode(false);
      pushNotice.success('profiles.page.feedback.notifications.batchDeleted');
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setActivating([]);
    }
  });

  const onUpdateAll = useLockFn(async () => {
    const chosen = updateAllTargets(items, updates.loading);
    setLoading(chosen, true);
    const refetch = throttle(() => void mutateProfiles(), 2000);
    try {
      await runPool(chosen, 8, async (uid) => {
        await runMutation(() => updateProfile(uid, null), { id: `update-profile:${uid}`, errorNotice: false });
        refetch();
      });
    } finally {
      setLoading(chosen, false);
      await mutateProfiles();
    }
  });

  const onForceRefresh = useLockFn(async () => {
    try {
      await Promise.all([rereadLogs(), mutateProfiles()]);
      await wait(500);
      await reactivate(false);
      pushNotice.success('profiles.page.feedback.notifications.forceRefreshed', 2000);
    } catch (e) {
      pushNotice.error(
        'profiles.page.feedback.notifications.forceRefreshFailed',
        { message: String((e as Error)?.message ?? e) },
        4000,
      );
    }
  });

  const sensors = useSensors(
    useSensor(PointerSensor),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = (e: DragEndEvent) =>
    finishDrag(uids, e.active?.id, e.over?.id, {
      reorder: (a, b) => runMutation(() => reorderProfile(a, b), { id: 'reorder-profile', errorNotice: false }),
      refetch: mutateProfiles,
      reset: () => setDragKey((k) => k + 1),
      failure: (err) => pushNotice.error(err),
    });

  const onSelect = useCallback((uid: string, force: boolean) => void queue.request(uid, force), [queue]);
  const onEdit = useCallback((item: PrfItem) => viewer.current?.edit(item), []);
  const onToggle = useCallback(
    (uid: string) =>
      setSelection((s) => {
        const n = new Set(s);
        if (n.has(uid)) n.delete(uid);
        else n.add(uid);
        return n;
      }),
    [],
  );
  const onSaved = useCallback(
    (prev: string, next: string) => {
      if (prev !== next) void reactivate(false);
    },
    [reactivate],
  );
  // A profile's own edits matter to the core only while that profile is the current one.
  const onCardSaved = useCallback(
    (uid: string, prev: string, next: string) => {
      if (prev !== next && uid === currentUid) void reactivate(false);
    },
    [reactivate, currentUid],
  );

  const allSelected = items.length > 0 && items.every((i) => selection.has(i.uid ?? ''));
  const someSelected = items.some((i) => selection.has(i.uid ?? ''));
  const selectedUid = switchTarget ?? currentUid;

  const header = batchMode ? (
    <Stack direction="row" spacing={1} alignItems="center">
      <Tooltip title={t(allSelected ? 'profiles.page.actions.deselectAll' : 'profiles.page.actions.selectAll')}>
        <IconButton size="small" onClick={() => setSelection(allSelected ? new Set() : new Set(uids))}>
          {allSelected ? <CheckBoxRounded /> : someSelected ? <IndeterminateCheckBoxRounded /> : <CheckBoxOutlineBlankRounded />}
        </IconButton>
      </Tooltip>
      <Tooltip title={t('profiles.page.actions.deleteSelected')}>
        <span>
          <IconButton size="small" color="error" disabled={selection.size === 0} onClick={() => void onBatchDelete()}>
            <DeleteRounded />
          </IconButton>
        </span>
      </Tooltip>
      <Button size="small" variant="outlined" onClick={() => setBatchMode(false)}>
        {t('profiles.page.actions.done')}
      </Button>
      <Typography sx={{ pl: 1 }}>
        {`${t('profiles.page.batch.selected')} ${selection.size} ${t('profiles.page.batch.items')}`}
      </Typography>
    </Stack>
  ) : (
    <Stack direction="row" spacing={0.5} alignItems="center">
      <Tooltip title={t('profiles.page.actions.batchOperations')}>
        <IconButton
          size="small"
          onClick={() => {
            setSelection(new Set());
            setBatchMode(true);
          }}
          data-testid="batch-mode"
        >
          <ChecklistRounded />
        </IconButton>
      </Tooltip>
      <Tooltip title={t('profiles.page.actions.updateAll')}>
        <IconButton size="small" onClick={() => void onUpdateAll()}>
          <RefreshRounded />
        </IconButton>
      </Tooltip>
      <Tooltip title={t('profiles.page.actions.viewRuntimeConfig')}>
        <IconButton size="small" data-testid="view-runtime-config" onClick={() => runtimeViewer.current?.open()}>
          <TextSnippetOutlined />
        </IconButton>
      </Tooltip>
      <Tooltip title={t('profiles.page.actions.reactivate')}>
        <IconButton size="small" color="primary" onClick={() => void reactivate(true)}>
          <LocalFireDepartmentRounded />
        </IconButton>
      </Tooltip>
      {(error || isStale) && (
        <Tooltip title={t('profiles.page.actions.forceRefresh')}>
          <IconButton
            size="small"
            color="warning"
            onClick={() => void onForceRefresh()}
            sx={{ animation: 'tw-blink 2s ease-in-out infinite', '@keyframes tw-blink': { '50%': { opacity: 0.5 } } }}
          >
            <WarningRounded />
          </IconButton>
        </Tooltip>
      )}
    </Stack>
  );

  return (
    <BasePage full title={t('profiles.page.title')} header={header} contentStyle={{ height: '100%' }}>
      <Box sx={{ p: '10px', display: 'flex', flexDirection: 'column', gap: 1, height: '100%', overflow: 'auto' }}>
        <Stack direction="row" spacing={1} sx={{ height: 36 }}>
          <TextField
            size="small"
            fullWidth
            value={url}
            placeholder={t('profiles.page.import.placeholder')}
            onChange={(e) => setUrl(e.target.value)}
            onKeyDown={onKeyDown}
            onCompositionStart={() => (composing.current = true)}
            onCompositionEnd={() => (composing.current = false)}
            slotProps={{
              htmlInput: { 'data-testid': 'import-url', autoComplete: 'off', spellCheck: false },
              input: {
                sx: { height: 36 },
                endAdornment: url ? (
                  <Tooltip title={t('profiles.page.actions.clear')}>
                    <IconButton size="small" onClick={() => setUrl('')}>
                      <ClearRounded fontSize="small" />
                    </IconButton>
                  </Tooltip>
                ) : (
                  <Tooltip title={t('profiles.page.actions.paste')}>
                    <IconButton size="small" onClick={() => void onPaste()}>
                      <ContentPasteRounded fontSize="small" />
                    </IconButton>
                  </Tooltip>
                ),
              },
            }}
          />
          <Button
            variant="contained"
            disabled={!url || importing}
            loading={importing}
            onClick={() => void onImport()}
            data-testid="import-button"
            sx={{ whiteSpace: 'nowrap' }}
          >
            {t('profiles.page.actions.import')}
          </Button>
          <Button variant="contained" onClick={() => viewer.current?.create()} sx={{ whiteSpace: 'nowrap' }}>
            {t('profiles.page.actions.new')}
          </Button>
        </Stack>
        <DndContext key={dragKey} sensors={sensors} collisionDetection={closestCenter} onDragEnd={(e) => void onDragEnd(e)}>
          <SortableContext items={uids} strategy={rectSortingStrategy}>
            <Box
              data-testid="profile-grid"
              sx={{
                display: 'grid',
                gridTemplateColumns: 'repeat(auto-fill, minmax(clamp(260px, calc((100% - 24px) / 4), 480px), 1fr))',
                gap: '8px',
              }}
            >
              {items.map((item) => {
                const uid = item.uid ?? '';
                return (
                  <ProfileCard
                    key={uid}
                    item={item}
                    selected={selectedUid === uid}
                    activating={activating.includes(uid) || overlayUid === uid}
                    updating={updates.loading.has(uid)}
                    batchMode={batchMode}
                    inBatch={selection.has(uid)}
                    updateRevision={updates.updateRevisions.get(uid) ?? 0}
                    timerRevision={updates.timerRevisions.get(uid) ?? 0}
                    onSelect={onSelect}
                    onEdit={onEdit}
                    onDelete={onDelete}
                    onToggleSelect={onToggle}
                    onSave={onCardSaved}
                  />
                );
              })}
            </Box>
          </SortableContext>
        </DndContext>
        <Divider sx={{ my: 1 }} />
        <Grid container spacing={1}>
          <Grid size={{ xs: 12, sm: 6 }}>
            <GlobalItemCard uid="Merge" onSave={onSaved} />
          </Grid>
          <Grid size={{ xs: 12, sm: 6 }}>
            <GlobalItemCard uid="Script" logs={runtimeLogs.data?.Script ?? []} onSave={onSaved} />
          </Grid>
        </Grid>
      </Box>
      <ProfileViewer
        ref={viewer}
        currentUid={currentUid}
        onChange={(isCurrent) => {
          void mutateProfiles();
          if (isCurrent) void reactivate(false);
        }}
      />
      <RuntimeConfigViewer ref={runtimeViewer} />
    </BasePage>
  );
}
