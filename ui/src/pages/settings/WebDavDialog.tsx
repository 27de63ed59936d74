// The WebDAV credentials, with a backup and a refresh once they are stored.
import { Box, Button, Stack, TextField, useMediaQuery } from '@mui/material';
import { useCallback, useEffect, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { LoadingOverlay } from '../../components/base/LoadingOverlay';
import { createWebdavBackup, listWebdavBackup, saveWebdavConfig } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import {
  errorText,
  readWebDavStatus,
  sendsPasswordInClear,
  validateWebDav,
  type WebDavField,
  type WebDavForm,
  webdavSignature,
  writeWebDavStatus,
} from './backup-logic';

const BACKUP = 'settings.modals.backup';

export function WebDavDialog(p: {
  open: boolean;
  busy: boolean;
  setBusy: (b: boolean) => void;
  stored: WebDavForm;
  signature: string | null;
  onSaved: (f: WebDavForm) => void;
  onShowHistory: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const tBackup = useT(BACKUP);
  const narrow = useMediaQuery('(max-width:649.95px)');
  const [form, setForm] = useState<WebDavForm>(p.stored);
  const refs = {
    url: useRef<HTMLInputElement>(null),
    username: useRef<HTMLInputElement>(null),
    password: useRef<HTMLInputElement>(null),
  };
  const wasOpen = useRef(false);
  const { url, username, password } = p.stored;

  const refresh = useCallback(
    async (loud: boolean, sig: string | null) => {
      p.setBusy(true);
      try {
        await listWebdavBackup();
        if (sig) writeWebDavStatus(sig, 'ready');
        if (loud) pushNotice.success(`${BACKUP}.messages.webdavRefreshSucceeded`);
      } catch (e) {
        if (sig) writeWebDavStatus(sig, 'failed');
        pushNotice.error(`${BACKUP}.messages.webdavRefreshFailed`, { error: errorText(e) });
      } finally {
        p.setBusy(false);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [p.setBusy],
  );

  useEffect(() => {
    if (p.open && !wasOpen.current) {
      setForm({ url, username, password });
      const configured = url !== '' && username !== '' && password !== '';
      if (configured && p.signature && readWebDavStatus(p.signature) !== 'failed') void refresh(false, p.signature);
    }
    wasOpen.current = p.open && p.signature !== null;
  }, [p.open, p.signature, url, username, password, refresh]);

  const check = (): boolean => {
    const bad = validateWebDav(form);
    if (!bad) return true;
    refs[bad.field as WebDavField].current?.focus();
    pushNotice.error(bad.message);
    return false;
  };

  const save = async () => {
    const next = { url: form.url.trim(), username: form.username.trim(), password: form.password };
    const cleared = next.url === '' && next.username === '' && next.password === '';
    if (!cleared && !check()) return;
    p.setBusy(true);
    try {
      await runMutation(() => saveWebdavConfig(next.url, next.username, next.password), {
        id: 'save-webdav-config',
        errorNotice: false,
      });
      p.onSaved(next);
      const sig = await webdavSignature(next);
      writeWebDavStatus(sig, 'unknown');
      pushNotice.success(`${BACKUP}.messages.webdavConfigSaved`);
      setForm(next);
      p.setBusy(false);
      // The check of the new settings goes on in the background; its failure still shows.
      p.onClose();
      if (!cleared) await refresh(false, sig);
    } catch (e) {
      pushNotice.error(`${BACKUP}.messages.webdavConfigSaveFailed`, { error: errorText(e) }, 3000);
    } finally {
      p.setBusy(false);
    }
  };

  const backup = async () => {
    if (!check()) return;
    p.setBusy(true);
    try {
      await runMutation(createWebdavBackup, { id: 'create-webdav-backup', errorNotice: false });
      pushNotice.success(`${BACKUP}.messages.backupCreated`);
      await refresh(false, p.signature);
      p.onShowHistory();
      if (p.signature) writeWebDavStatus(p.signature, 'ready');
    } catch (e) {
      pushNotice.error(`${BACKUP}.messages.backupFailed`, { error: errorText(e) });
      if (p.signature) writeWebDavStatus(p.signature, 'failed');
    } finally {
      p.setBusy(false);
    }
  };

  const differs = form.url !== url || form.username !== username || form.password !== password;
  const showSave = differs || url === '' || username === '' || password === '';
  const clearText = sendsPasswordInClear(form.url);
  const input = (field: WebDavField, label: string, target: string, half: boolean, type = 'text') => (
    <TextField
      helperText={field === 'url' && clearText ? tBackup('webdav.clearTextWarning') : undefined}
      slotProps={{
        htmlInput: { autoCorrect: 'off', autoCapitalize: 'off', spellCheck: false },
        formHelperText: { sx: { color: 'warning.main' } },
      }}
      size="small"
      label={label}
      type={type}
      value={form[field]}
      inputRef={refs[field]}
      onChange={(e) => setForm((f) => ({ ...f, [field]: e.target.value }))}
      data-setting-target={target}
      sx={{ flex: half ? '1 1 45%' : '1 1 100%' }}
    />
  );
  return (
    <DialogFrame
      open={p.open}
      title={tBackup('webdav.title')}
      disableOk
      cancelBtn={t('shared.actions.close')}
      contentSx={{ width: narrow ? 360 : 520 }}
      onCancel={p.onClose}
      onClose={p.onClose}
    >
      <Box
        data-settings-dialog="backup-webdav"
        data-setting-target="webdav-state"
        data-search-ready={p.busy ? 'false' : 'true'}
        sx={{ position: 'relative', display: 'flex', flexDirection: narrow ? 'column' : 'row', gap: 1.5, pt: 1 }}
      >
        <LoadingOverlay isLoading={p.busy} />
        <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5, flex: 1 }}>
          {input('url', tBackup('fields.webdavUrl'), `${BACKUP}.fields.webdavUrl`, false)}
          {input('username', tBackup('fields.username'), `${BACKUP}.fields.username`, true)}
          {input('password', t('shared.labels.password'), 'webdav-password', true, 'password')}
        </Box>
        <Stack spacing={1} sx={{ justifyContent: 'center' }}>
          {showSave ? (
            <Button variant="contained" data-setting-target="webdav-save" disabled={p.busy} onClick={() => void save()}>
              {t('shared.actions.save')}
            </Button>
          ) : (
            <>
              <Button
                variant="contained"
                color="success"
                data-setting-target="webdav-backup"
                disabled={p.busy}
                onClick={() => void backup()}
              >
                {tBackup('actions.backup')}
              </Button>
              <Button
                variant="outlined"
                data-setting-target="webdav-refresh"
                disabled={p.busy}
                onClick={() => void refresh(true, p.signature)}
              >
                {t('shared.actions.refresh')}
              </Button>
            </>
          )}
        </Stack>
      </Box>
    </DialogFrame>
  );
}
