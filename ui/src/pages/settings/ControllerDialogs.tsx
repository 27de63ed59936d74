import AddRounded from '@mui/icons-material/AddRounded';
import CheckRounded from '@mui/icons-material/CheckRounded';
import CloseRounded from '@mui/icons-material/CloseRounded';
import ContentCopyRounded from '@mui/icons-material/ContentCopyRounded';
import DeleteRounded from '@mui/icons-material/DeleteRounded';
import EditRounded from '@mui/icons-material/EditRounded';
import OpenInNewRounded from '@mui/icons-material/OpenInNewRounded';
import {
  Alert,
  Box,
  Button,
  Divider,
  IconButton,
  List,
  ListItem,
  ListItemText,
  Snackbar,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { forwardRef, useImperativeHandle, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { EmptyState } from '../../components/base/EmptyState';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { useRuruv, useRuruvInfo } from '../../providers/core-hooks';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { type IPelmar, restartCore } from '../../services/cmds';
import { runMutation, useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { openWebUrl } from '../../services/open-url';
import { useT } from '../../services/use-t';
import { writeClipboardText } from './clipboard';
import {
  ALWAYS_INCLUDED_ORIGINS,
  checkController,
  type CorsForm,
  corsFormFrom,
  corsPatch,
  templateParts,
  webUiAddress,
  WebUiError,
  webUiList,
} from './controller-logic';
import { useRegisterDialog } from './frame';
import type { DialogHandle } from './TunDialog';

const EC = 'settings.sections.externalController.';
const SAVE_FAILED = 'shared.feedback.notifications.common.saveFailed';
const SAVED = 'shared.feedback.notifications.common.saveSuccess';

export const ControllerDialog = forwardRef<DialogHandle>(function ControllerDialog(_, ref) {
  const t = useT();
  const { settings, patch } = usePelmar();
  const { ruruvInfo, patchInfo } = useRuruvInfo();
  const [open, setOpen] = useState(false);
  const [enabled, setEnabled] = useState(false);
  const [address, setAddress] = useState('');
  const [secret, setSecret] = useState('');
  const [saving, setSaving] = useState(false);
  const [copied, setCopied] = useState<'address' | 'secret' | null>(null);
  const running = useRef(false);

  const doOpen = () => {
    setEnabled(Boolean(settings?.enable_external_controller ?? false));
    setAddress(String(ruruvInfo?.server ?? ''));
    setSecret(String(ruruvInfo?.secret ?? ''));
    setOpen(true);
  };
  useImperativeHandle(ref, () => ({ open: doOpen, close: () => setOpen(false) }));
  useRegisterDialog('controller-viewer', open, () => !open && doOpen());

  const save = async () => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    try {
      // The switch is stored first, even when a check below stops the rest.
      await patch({ enable_external_controller: enabled });
      const check = checkController(enabled, address, secret);
      if (check === 'emptyAddress') return void pushNotice.error(EC + 'messages.addressRequired');
      if (check === 'emptySecret') return void pushNotice.error(EC + 'messages.secretRequired');
      await patchInfo(enabled ? { 'external-controller': address, secret } : { 'external-controller': '' });
      pushNotice.success(SAVED);
      setOpen(false);
    } catch (e) {
      pushNotice.error(SAVE_FAILED, e, 4000);
    } finally {
      running.current = false;
      setSaving(false);
    }
  };

  const copy = async (kind: 'address' | 'secret', text: string) => {
    try {
      await writeClipboardText(text);
      setCopied(kind);
    } catch (e) {
      console.error('[ControllerViewer] copy to clipboard failed:', e);
      pushNotice.error(EC + 'messages.copyFailed');
    }
  };

  const field = (key: 'address' | 'secret', value: string, setValue: (v: string) => void) => (
    <ListItem data-setting-target={EC + 'fields.' + key} sx={{ px: 0.5, gap: 1 }}>
      <ListItemText primary={t(EC + 'fields.' + key)} />
      <Box sx={{ display: 'flex', alignItems: 'center', opacity: enabled ? 1 : 0.5 }}>
        <TextField
          size="small"
          autoComplete="off"
          value={value}
          disabled={!enabled || saving}
          placeholder={t(EC + 'placeholders.' + key)}
          onChange={(e) => setValue(e.target.value)}
          sx={{ width: 175, input: { py: '6px' } }}
          slotProps={{ htmlInput: { 'aria-label': t(EC + 'fields.' + key) } }}
        />
        <Tooltip title={t(EC + 'tooltips.copy')}>
          <span>
            <IconButton size="small" disabled={!enabled || saving} onClick={() => void copy(key, value)}>
              <ContentCopyRounded fontSize="small" />
            </IconButton>
          </span>
        </Tooltip>
      </Box>
    </ListItem>
  );

  return (
    <>
      <DialogFrame
        open={open}
        title={t(EC + 'title')}
        contentSx={{ width: 400 }}
        okBtn={saving ? t('shared.actions.saving') : t('shared.actions.save')}
        cancelBtn={t('shared.actions.cancel')}
        loading={saving}
        onOk={() => void save()}
        onClose={() => setOpen(false)}
        onCancel={() => setOpen(false)}
      >
        <List data-settings-dialog="controller-viewer">
          <ListItem data-setting-target={EC + 'fields.enable'} sx={{ px: 0.5 }}>
            <ListItemText primary={t(EC + 'fields.enable')} />
            <ToggleSwitch
              checked={enabled}
              disabled={saving}
              onChange={(_e, c) => setEnabled(c)}
              slotProps={{ input: { 'aria-label': t(EC + 'fields.enable') } }}
            />
          </ListItem>
          {field('address', address, setAddress)}
          {field('secret', secret, setSecret)}
        </List>
      </DialogFrame>
      <Snackbar
        open={copied !== null}
        autoHideDuration={2000}
        onClose={() => setCopied(null)}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'right' }}
      >
        <Alert severity="success" variant="filled" sx={{ py: 0 }}>
          {copied === 'secret' ? t(EC + 'messages.secretCopied') : t(EC + 'messages.addressCopied')}
        </Alert>
      </Snackbar>
    </>
  );
});

const CO = 'settings.sections.externalCors.';

export const CorsDialog = forwardRef<DialogHandle>(function CorsDialog(_, ref) {
  const t = useT();
  const client = useQueryClient();
  const { ruruv, patchRuruv } = useRuruv();
  const [open, setOpen] = useState(false);
  const keys = useRef(0);
  const nextKey = () => ++keys.current;
  const [form, setForm] = useState<CorsForm>({ allowPrivateNetwork: true, rows: [] });
  const [saving, setSaving] = useState(false);
  const running = useRef(false);

  const doOpen = () => {
    setForm(corsFormFrom(ruruv as Record<string, unknown> | undefined, nextKey));
    setOpen(true);
  };
  useImperativeHandle(ref, () => ({ open: doOpen, close: () => setOpen(false) }));
  useRegisterDialog('external-controller-cors', open, () => !open && doOpen());

  const save = async () => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    try {
      await patchRuruv(corsPatch(form));
      await runMutation(() => restartCore(), { id: 'restart-core', errorNotice: false });
      await client.refetchQueries({ queryKey: ['getRuntimeConfig'] });
      setOpen(false);
      pushNotice.success(SAVED);
    } catch (e) {
      console.error('[CorsDialog] saving failed:', e);
      pushNotice.error(SAVE_FAILED);
    } finally {
      running.current = false;
      setSaving(false);
    }
  };

  return (
    <DialogFrame
      open={open}
      title={t(CO + 'title')}
      contentSx={{ width: 500 }}
      okBtn={saving ? t('shared.actions.saving') : t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      loading={saving}
      onOk={() => void save()}
      onClose={() => setOpen(false)}
      onCancel={() => setOpen(false)}
    >
      <Box data-settings-dialog="external-controller-cors">
        <ListItem data-setting-target={CO + 'fields.allowPrivateNetwork'} sx={{ px: 0.5 }}>
          <ListItemText primary={t(CO + 'fields.allowPrivateNetwork')} />
          <ToggleSwitch
            checked={form.allowPrivateNetwork}
            onChange={(_e, c) => setForm((f) => ({ ...f, allowPrivateNetwork: c }))}
            slotProps={{ input: { 'aria-label': t(CO + 'fields.allowPrivateNetwork') } }}
          />
        </ListItem>
        <Divider sx={{ my: 1 }} />
        <Box data-setting-target={CO + 'fields.allowedOrigins'} sx={{ width: '90%' }}>
          <Typography sx={{ fontWeight: 700, mb: 1 }}>{t(CO + 'fields.allowedOrigins')}</Typography>
          {form.rows.map((row) => (
            <Box key={row.key} sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1 }}>
              <TextField
                fullWidth
                size="small"
                autoComplete="off"
                value={row.text}
                placeholder={t(CO + 'placeholders.origin')}
                onChange={(e) =>
                  setForm((f) => ({ ...f, rows: f.rows.map((r) => (r.key === row.key ? { ...r, text: e.target.value } : r)) }))
                }
                sx={{ input: { fontSize: 14, py: '6px' } }}
                slotProps={{ htmlInput: { 'aria-label': t(CO + 'fields.allowedOrigins') } }}
              />
              <Button
                size="small"
                color="error"
                variant="contained"
                aria-label={t(CO + 'actions.delete')}
                onClick={() => setForm((f) => ({ ...f, rows: f.rows.filter((r) => r.key !== row.key) }))}
                sx={{ minWidth: 0, px: 1 }}
              >
                <DeleteRounded fontSize="small" />
              </Button>
            </Box>
          ))}
          <Button
            variant="contained"
            color="success"
            size="small"
            startIcon={<AddRounded />}
            data-setting-target={CO + 'actions.add'}
            onClick={() => setForm((f) => ({ ...f, rows: [...f.rows, { key: nextKey(), text: '' }] }))}
          >
            {t(CO + 'actions.add')}
          </Button>
          <Typography sx={{ mt: 1.5, fontSize: 12, color: 'text.secondary', fontStyle: 'italic' }}>
            {t(CO + 'messages.alwaysIncluded', { urls: ALWAYS_INCLUDED_ORIGINS.join(', ') })}
          </Typography>
        </Box>
      </Box>
    </DialogFrame>
  );
});

const W = 'settings.modals.webUI.';

export const WebUiDialog = forwardRef<DialogHandle>(function WebUiDialog(_, ref) {
  const t = useT();
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const { ruruvInfo } = useRuruvInfo();
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [adding, setAdding] = useState(false);
  const [draft, setDraft] = useState('');
  const list = webUiList(settings);

  const doOpen = useLockFn(async () => {
    setEditing(null);
    setAdding(false);
    setOpen(true);
  });
  useImperativeHandle(ref, () => ({ open: () => void doOpen(), close: () => setOpen(false) }));
  useRegisterDialog('web-ui-viewer', open, () => !open && void doOpen());

  const store = async (next: string[]) => {
    client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, web_ui_list: next }));
    try {
      await patch({ web_ui_list: next });
    } catch (e) {
      pushNotice.error(e);
    }
  };
  const addEntry = useLockFn(async (text: string) => {
    setAdding(false);
    await store([...list, text]);
  });
  const editEntry = useLockFn(async (index: number, text: string | undefined) => {
    setEditing(null);
    await store(list.map((v, i) => (i === index ? (text ?? '') : v)));
  });
  const deleteEntry = useLockFn(async (index: number) => {
    await store(list.filter((_, i) => i !== index));
  });

  const openUrl = async (template: string) => {
    try {
      const url = webUiAddress(template, ruruvInfo as { server?: string; secret?: string } | undefined);
      if (url === null) return;
      await openWebUrl(url);
    } catch (e) {
      const reason = e instanceof WebUiError ? t(e.key, e.params) : e;
      pushNotice.error(W + 'messages.openFailed', reason);
    }
  };

  const editRow = (onSave: () => void, onCancel: () => void) => (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, py: 0.5 }}>
      <TextField
        fullWidth
        size="small"
        autoFocus
        autoComplete="off"
        value={draft}
        placeholder={t(W + 'placeholders.template')}
        onChange={(e) => setDraft(e.target.value)}
        sx={{ input: { py: '6px', fontSize: 14 } }}
      />
      <Tooltip title={t('shared.actions.save')}>
        <IconButton size="small" color="primary" onClick={onSave} aria-label={t('shared.actions.save')}>
          <CheckRounded fontSize="small" />
        </IconButton>
      </Tooltip>
      <Tooltip title={t('shared.actions.cancel')}>
        <IconButton size="small" onClick={onCancel} aria-label={t('shared.actions.cancel')}>
          <CloseRounded fontSize="small" />
        </IconButton>
      </Tooltip>
    </Box>
  );

  const entry = (template: string, i: number) => (
    <Box key={i} data-testid="web-ui-entry">
      {editing === i ? (
        editRow(
          () => void editEntry(i, draft),
          () => setEditing(null),
        )
      ) : (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, py: 0.5 }}>
          <Tooltip title={template}>
            <Typography
              sx={{
                flex: 1,
                minWidth: 0,
                fontSize: 14,
                whiteSpace: 'nowrap',
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                color: template === '' ? 'text.secondary' : 'text.primary',
              }}
            >
              {template === ''
                ? 'NULL'
                : templateParts(template).map((p, j) =>
                    p.placeholder ? (
                      <Box key={j} component="span" sx={{ color: 'primary.main' }}>
                        {p.text}
                      </Box>
                    ) : (
                      <span key={j}>{p.text}</span>
                    ),
                  )}
            </Typography>
          </Tooltip>
          <Tooltip title={t(W + 'actions.openUrl')}>
            <IconButton size="small" data-setting-target="web-ui-open" onClick={() => void openUrl(template)}>
              <OpenInNewRounded fontSize="small" />
            </IconButton>
          </Tooltip>
          <Tooltip title={t('shared.actions.edit')}>
            <IconButton
              size="small"
              data-setting-target="web-ui-edit"
              onClick={() => {
                setDraft(template);
                setAdding(false);
                setEditing(i);
              }}
            >
              <EditRounded fontSize="small" />
            </IconButton>
          </Tooltip>
          <Tooltip title={t('shared.actions.delete')}>
            <IconButton size="small" data-setting-target="web-ui-delete" onClick={() => void deleteEntry(i)}>
              <DeleteRounded fontSize="small" />
            </IconButton>
          </Tooltip>
        </Box>
      )}
      <Divider />
    </Box>
  );

  return (
    <DialogFrame
      open={open}
      title={
        <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
          {t(W + 'title')}
          <Button
            variant="contained"
            size="small"
            disabled={adding}
            data-setting-target="web-ui-new"
            onClick={() => {
              setDraft('');
              setEditing(null);
              setAdding(true);
            }}
          >
            {t('shared.actions.new')}
          </Button>
        </Box>
      }
      contentSx={{ width: 450, height: 300, overflowY: 'auto', userSelect: 'text' }}
      disableOk
      cancelBtn={t('shared.actions.close')}
      onClose={() => setOpen(false)}
      onCancel={() => setOpen(false)}
    >
      <Box data-settings-dialog="web-ui-viewer" data-setting-target="web-ui-viewer" sx={{ height: '100%' }}>
        {list.length === 0 && !adding ? (
          <EmptyState extra={<Typography sx={{ fontSize: 12, mt: 2 }}>{t(W + 'messages.hint')}</Typography>} />
        ) : (
          <List disablePadding>
            {list.map(entry)}
            {adding &&
              editRow(
                () => void addEntry(draft),
                () => setAdding(false),
              )}
          </List>
        )}
      </Box>
    </DialogFrame>
  );
});
