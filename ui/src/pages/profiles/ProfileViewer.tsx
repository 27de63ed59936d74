import { Box, Button, InputAdornment, MenuItem, Stack, TextField, Typography } from '@mui/material';
import { type ChangeEvent, forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { createProfile, patchProfile, type PrfItem, type PrfOption } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { defaultForm, FormError, type FormRecord, saveProfileForm, shortIntervalWarning } from './form-logic';

export interface ProfileViewerHandle {
  create: () => void;
  edit: (item: PrfItem) => void;
}

interface Props {
  currentUid: string | null;
  // Told whether the profile just saved is the current one.
  onChange: (isCurrent: boolean) => void;
}

const PROFILE_FORM = 'profiles.modals.profileForm';

function SwitchRow({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <Stack direction="row" alignItems="center" justifyContent="space-between" sx={{ py: 0.5 }}>
      <Typography>{label}</Typography>
      <ToggleSwitch checked={checked} onChange={(_, v) => onChange(v)} slotProps={{ input: { 'aria-label': label } }} />
    </Stack>
  );
}

export const ProfileViewer = forwardRef<ProfileViewerHandle, Props>(function ProfileViewer({ currentUid, onChange }, ref) {
  const t = useT();
  const tProfileForm = useT(PROFILE_FORM);
  const [open, setOpen] = useState(false);
  const [mode, setMode] = useState<'new' | 'edit'>('new');
  const [form, setForm] = useState<FormRecord>(defaultForm);
  const [saving, setSaving] = useState(false);
  const [fileName, setFileName] = useState('');
  const [fileLoading, setFileLoading] = useState(false);
  const fileData = useRef<string | null>(null);
  const savingRef = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);

  // The form is cleared a moment after the dialog closes, once it is out of sight. Opening it
  // again first clears it at once, so that the late clear cannot wipe what was just opened;
  // an unmount drops it.
  const resetTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(resetTimer.current), []);
  const resetNow = () => {
    clearTimeout(resetTimer.current);
    resetTimer.current = undefined;
    setForm(defaultForm());
    setFileName('');
  };
  const resetLater = () => {
    clearTimeout(resetTimer.current);
    resetTimer.current = setTimeout(resetNow, 500);
  };
  const flushReset = () => {
    if (resetTimer.current !== undefined) resetNow();
  };

  useImperativeHandle(ref, () => ({
    create: () => {
      flushReset();
      setMode('new');
      setOpen(true);
    },
    edit: (item) => {
      flushReset();
      setForm({
        ...defaultForm(),
        uid: item.uid ?? undefined,
        type: item.type ?? undefined,
        name: item.name ?? undefined,
        desc: item.desc ?? undefined,
        url: item.url ?? undefined,
        option: { ...(item.option ?? {}) },
      });
      setMode('edit');
      setOpen(true);
    },
  }));

  const setOption = (patch: PrfOption) => setForm((f) => ({ ...f, option: { ...f.option, ...patch } }));
  const field = (name: 'name' | 'desc' | 'url') => ({
    value: form[name] ?? '',
    onChange: (e: ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [name]: e.target.value })),
  });

  const onSave = async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    try {
      const isCurrent = await saveProfileForm(form, mode, fileData.current, currentUid, {
        create: (item, data) => runMutation(() => createProfile(item, data), { id: 'create-profile', errorNotice: false }),
        patch: (uid, item) => runMutation(() => patchProfile(uid, item), { id: 'patch-profile', errorNotice: false }),
        notice: (type, key) => pushNotice[type](key),
      });
      setOpen(false);
      resetLater();
      fileData.current = null;
      setTimeout(() => onChange(isCurrent), 0);
    } catch (e) {
      if (e instanceof FormError) pushNotice.error(`${PROFILE_FORM}.errors.saveFailed`, t(e.message));
      else pushNotice.error(`${PROFILE_FORM}.errors.saveFailed`, e);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const onClose = () => {
    try {
      setOpen(false);
      fileData.current = null;
      resetLater();
    } catch (e) {
      console.error('[ProfileViewer] handleClose error:', e);
    }
  };

  const onFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file || fileLoading) return;
    setFileName(file.name);
    setFileLoading(true);
    try {
      const text = await file.text();
      setForm((f) => (f.name ? f : { ...f, name: file.name }));
      fileData.current = text;
    } finally {
      setFileLoading(false);
    }
  };

  const remote = form.type === 'remote';
  const opt = form.option ?? {};
  const unit = (text: string) => ({ input: { endAdornment: <InputAdornment position="end">{text}</InputAdornment> } });
  const common = {
    size: 'small' as const,
    fullWidth: true,
    autoComplete: 'off',
    slotProps: { htmlInput: { autoCorrect: 'off', spellCheck: false } },
  };

  return (
    <DialogFrame
      open={open}
      title={t(mode === 'new' ? `${PROFILE_FORM}.titleCreate` : `${PROFILE_FORM}.titleEdit`)}
      okBtn={tProfileForm('save')}
      loading={saving}
      onOk={() => void onSave()}
      onCancel={onClose}
      onClose={onClose}
      contentSx={{ width: 375, maxHeight: '80vh', pb: 1 }}
    >
      <Stack spacing={1.5} sx={{ pt: 1 }} data-testid="profile-form">
        <TextField
          select
          size="small"
          fullWidth
          autoFocus
          label={tProfileForm('fields.type')}
          value={form.type ?? ''}
          onChange={(e) => setForm((f) => ({ ...f, type: e.target.value }))}
        >
          <MenuItem value="remote">{tProfileForm('fields.remote')}</MenuItem>
          <MenuItem value="local">{tProfileForm('fields.local')}</MenuItem>
        </TextField>
        <TextField {...common} label={tProfileForm('fields.name')} {...field('name')} />
        <TextField {...common} label={tProfileForm('fields.desc')} {...field('desc')} />
        {form.type === 'local' && mode === 'new' && (
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
            <Button variant="outlined" onClick={() => fileInput.current?.click()}>
              {tProfileForm('fields.chooseFile')}
            </Button>
            <Typography noWrap>{fileLoading ? tProfileForm('fields.loading') : fileName}</Typography>
            <input ref={fileInput} type="file" accept=".yaml,.yml" hidden onChange={(e) => void onFile(e)} />
          </Box>
        )}
        {remote && (
          <>
            <TextField {...common} multiline label={tProfileForm('fields.url')} {...field('url')} />
            <TextField
              {...common}
              label={tProfileForm('fields.userAgent')}
              placeholder="tarnwick/v2.6.0"
              value={opt.user_agent ?? ''}
              onChange={(e) => setOption({ user_agent: e.target.value })}
            />
            <TextField
              {...common}
              type="number"
              label={tProfileForm('fields.timeout')}
              placeholder="60"
              value={opt.timeout_seconds ?? ''}
              onChange={(e) => setOption({ timeout_seconds: e.target.value as unknown as number })}
              slotProps={{ ...common.slotProps, ...(unit(tProfileForm('fields.seconds')) as object) }}
            />
            <TextField
              {...common}
              type="number"
              label={tProfileForm('fields.interval')}
              value={opt.update_interval ?? ''}
              onChange={(e) => setOption({ update_interval: e.target.value as unknown as number })}
              slotProps={{ ...common.slotProps, ...(unit(tProfileForm('fields.mins')) as object) }}
              helperText={
                shortIntervalWarning(opt.update_interval) ? tProfileForm('shortInterval', { minutes: 1440 }) : undefined
              }
              sx={{ '& .MuiFormHelperText-root': { color: 'warning.main' } }}
            />
            <SwitchRow
              label={tProfileForm('fields.withProxy')}
              checked={!!opt.with_proxy}
              onChange={(v) => setOption(v ? { with_proxy: true, self_proxy: false } : { with_proxy: false })}
            />
            <SwitchRow
              label={tProfileForm('fields.selfProxy')}
              checked={!!opt.self_proxy}
              onChange={(v) => setOption(v ? { self_proxy: true, with_proxy: false } : { self_proxy: false })}
            />
            <SwitchRow
              label={tProfileForm('fields.invalidCerts')}
              checked={!!opt.danger_accept_invalid_certs}
              onChange={(v) => setOption({ danger_accept_invalid_certs: v })}
            />
            <SwitchRow
              label={tProfileForm('fields.autoUpdate')}
              checked={opt.allow_auto_update ?? true}
              onChange={(v) => setOption({ allow_auto_update: v })}
            />
          </>
        )}
      </Stack>
    </DialogFrame>
  );
});
