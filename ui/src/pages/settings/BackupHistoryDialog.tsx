// The backup history of this machine or WebDAV: list, export, delete, restore.
import DeleteOutlineRounded from '@mui/icons-material/DeleteOutlineRounded';
import FileDownloadOutlined from '@mui/icons-material/FileDownloadOutlined';
import RefreshRounded from '@mui/icons-material/RefreshRounded';
import RestoreRounded from '@mui/icons-material/RestoreRounded';
import {
  Box,
  Button,
  IconButton,
  List,
  ListItem,
  ListItemText,
  ListSubheader,
  Stack,
  Tab,
  Tabs,
  Typography,
} from '@mui/material';
import dayjs from 'dayjs';
import { useCallback, useEffect, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { LoadingOverlay } from '../../components/base/LoadingOverlay';
import {
  deleteLocalBackup,
  deleteWebdavBackup,
  exportLocalBackup,
  listLocalBackup,
  listWebdavBackup,
  restartApp,
  restoreLocalBackup,
  restoreWebdavBackup,
  saveFileDialog,
} from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { buildHistory, type HistoryEntry, pageOf, readWebDavStatus, type TabName, writeWebDavStatus } from './backup-logic';
import { BackupConfirmDialog, type Confirm } from './BackupConfirmDialog';

const BACKUP = 'settings.modals.backup';

export function BackupHistoryDialog(p: {
  state: { open: boolean; tab: TabName; page: number };
  setState: (s: { open: boolean; tab: TabName; page: number }) => void;
  signature: string | null;
  configured: boolean;
  onClose: () => void;
}) {
  const t = useT();
  const tBackup = useT(BACKUP);
  const { open, tab, page } = p.state;
  const [list, setList] = useState<HistoryEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [restartPending, setRestartPending] = useState(false);
  const [actionRunning, setActionRunning] = useState(false);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const busy = loading || restoring || restartPending || actionRunning;
  const statusFailed = p.signature !== null && readWebDavStatus(p.signature) === 'failed';

  const load = useCallback(
    async (force = false) => {
      if (tab === 'webdav') {
        if (!p.configured) return setList([]);
        if (p.signature === null) return;
        if (!force && readWebDavStatus(p.signature) === 'failed') return setList([]);
      }
      setLoading(true);
      try {
        const files = tab === 'local' ? await listLocalBackup() : await listWebdavBackup();
        if (tab === 'webdav' && p.signature) writeWebDavStatus(p.signature, 'ready');
        setList(buildHistory(files));
      } catch (e) {
        if (tab === 'webdav' && p.signature) writeWebDavStatus(p.signature, 'failed');
        setList([]);
        pushNotice.error(e);
      } finally {
        setLoading(false);
      }
    },
    [tab, p.configured, p.signature],
  );
  useEffect(() => {
    if (open) void load();
  }, [open, load]);

  const paged = pageOf(list, page);
  const setPage = (n: number) => p.setState({ ...p.state, page: n });
  let summary: string;
  if (tab === 'webdav' && (!p.configured || statusFailed)) summary = tBackup('manual.webdavDescription');
  else if (list.length === 0) summary = tBackup('history.empty');
  else {
    const newest = list[0];
    const recent = newest.backupTime
      ? dayjs(newest.backupTime).fromNow()
      : (newest.displayTime ?? tBackup('history.unknownTime'));
    summary = tBackup('history.summary', { count: list.length, recent });
  }

  const runConfirmed = async () => {
    if (!confirm) return;
    const c = confirm;
    setActionRunning(true);
    if (c.action === 'restore') setRestoring(true);
    try {
      if (c.action === 'delete') {
        await runMutation(() => (c.tab === 'local' ? deleteLocalBackup(c.filename) : deleteWebdavBackup(c.filename)), {
          id: c.tab === 'local' ? 'delete-local-backup' : 'delete-webdav-backup',
          errorNotice: false,
        });
        setConfirm(null);
        await load(true);
      } else {
        await runMutation(() => (c.tab === 'local' ? restoreLocalBackup(c.filename) : restoreWebdavBackup(c.filename)), {
          id: c.tab === 'local' ? 'restore-local-backup' : 'restore-webdav-backup',
          errorNotice: false,
        });
        setConfirm(null);
        pushNotice.success(`${BACKUP}.messages.restoreSuccess`);
        setRestartPending(true);
        setTimeout(() => {
          runMutation(restartApp, { id: 'restart-app', errorNotice: false }).catch((e) => {
            setRestartPending(false);
            pushNotice.error(e);
          });
        }, 1000);
      }
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setActionRunning(false);
      setRestoring(false);
    }
  };

  const exportEntry = async (filename: string) => {
    if (restartPending) return;
    const path = await saveFileDialog(filename);
    if (!path) return;
    try {
      await runMutation(() => exportLocalBackup(filename, path), {
        id: 'export-local-backup',
        errorNotice: false,
        successNotice: `${BACKUP}.messages.localBackupExported`,
      });
    } catch {
      pushNotice.error(`${BACKUP}.messages.localBackupExportFailed`);
    }
  };

  return (
    <DialogFrame
      open={open}
      title={tBackup('history.title')}
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: 520 }}
      onCancel={p.onClose}
      onClose={p.onClose}
    >
      <Box
        data-settings-dialog="backup-history"
        data-setting-target="backup-history"
        data-search-ready={loading ? 'false' : 'true'}
        sx={{ minHeight: 320, position: 'relative' }}
      >
        <LoadingOverlay isLoading={busy} />
        <Box sx={{ display: 'flex', alignItems: 'center' }}>
          <Tabs value={tab} onChange={(_e, v: TabName) => p.setState({ open: true, tab: v, page: 1 })} sx={{ flex: 1 }}>
            <Tab value="local" label={tBackup('manual.local')} disabled={busy} />
            <Tab value="webdav" label={tBackup('manual.webdav')} disabled={busy} />
          </Tabs>
          <IconButton aria-label={t('shared.actions.refresh')} disabled={busy} onClick={() => void load(true)}>
            <RefreshRounded />
          </IconButton>
        </Box>
        <Typography variant="body2" color="text.secondary" sx={{ my: 1 }} data-testid="history-summary">
          {summary}
        </Typography>
        <List
          dense
          subheader={
            <ListSubheader disableSticky sx={{ bgcolor: 'transparent', px: 0 }}>
              {tBackup('history.title')}
            </ListSubheader>
          }
        >
          {list.length === 0 ? (
            <ListItem sx={{ px: 0 }}>
              <ListItemText secondary={tBackup('history.empty')} />
            </ListItem>
          ) : (
            paged.rows.map((e) => (
              <ListItem key={e.filename} sx={{ px: 0 }} data-testid="history-row">
                <ListItemText
                  primary={<Typography sx={{ fontWeight: 700, wordBreak: 'break-all', fontSize: 14 }}>{e.filename}</Typography>}
                  secondary={`${e.platform ?? tBackup('history.unknownPlatform')} · ${e.displayTime ?? tBackup('history.unknownTime')}`}
                />
                <Stack direction="row">
                  {tab === 'local' && (
                    <IconButton
                      data-setting-target="backup-history-export"
                      aria-label={tBackup('actions.exportBackup')}
                      title={tBackup('actions.exportBackup')}
                      disabled={busy}
                      onClick={() => void exportEntry(e.filename).catch((x) => pushNotice.error(x))}
                    >
                      <FileDownloadOutlined fontSize="small" />
                    </IconButton>
                  )}
                  <IconButton
                    data-setting-target="backup-history-delete"
                    aria-label={tBackup('actions.deleteBackup')}
                    title={tBackup('actions.deleteBackup')}
                    disabled={busy}
                    onClick={() => !restartPending && setConfirm({ action: 'delete', filename: e.filename, tab })}
                  >
                    <DeleteOutlineRounded fontSize="small" />
                  </IconButton>
                  <IconButton
                    data-setting-target="backup-history-restore"
                    aria-label={tBackup('actions.restoreBackup')}
                    title={tBackup('actions.restoreBackup')}
                    disabled={busy}
                    onClick={() => !restoring && !restartPending && setConfirm({ action: 'restore', filename: e.filename, tab })}
                  >
                    <RestoreRounded fontSize="small" />
                  </IconButton>
                </Stack>
              </ListItem>
            ))
          )}
        </List>
        {paged.pages > 1 && (
          <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'flex-end', gap: 1 }}>
            <Typography variant="body2" data-testid="history-page">{`${paged.page} / ${paged.pages}`}</Typography>
            <Button size="small" disabled={busy || paged.page <= 1} onClick={() => setPage(paged.page - 1)}>
              {tBackup('actions.previous')}
            </Button>
            <Button size="small" disabled={busy || paged.page >= paged.pages} onClick={() => setPage(paged.page + 1)}>
              {tBackup('actions.next')}
            </Button>
          </Box>
        )}
      </Box>
      <BackupConfirmDialog
        confirm={confirm}
        running={actionRunning}
        onConfirm={() => void runConfirmed()}
        onCancel={() => !actionRunning && setConfirm(null)}
      />
    </DialogFrame>
  );
}
