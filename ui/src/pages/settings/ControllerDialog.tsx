// The core's external controller: its switch, address and secret.
import ContentCopyRounded from '@mui/icons-material/ContentCopyRounded';
import { Alert, Box, IconButton, List, ListItem, ListItemText, Snackbar, TextField, Tooltip } from '@mui/material';
import { forwardRef, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { useRuruvInfo } from '../../providers/core-hooks';
import { usePelmar } from '../../providers/settings';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { writeClipboardText } from './clipboard';
import { SAVE_FAILED, SAVED, checkController } from './controller-logic';
import { type DialogHandle, useDialogFrame } from './frame';

const CONTROLLER = 'settings.sections.externalController';

export const ControllerDialog = forwardRef<DialogHandle>(function ControllerDialog(_, ref) {
  const t = useT();
  const tController = useT(CONTROLLER);
  const { settings, patch } = usePelmar();
  const { ruruvInfo, patchInfo } = useRuruvInfo();
  const [enabled, setEnabled] = useState(false);
  const [address, setAddress] = useState('');
  const [secret, setSecret] = useState('');
  const [saving, setSaving] = useState(false);
  const [copied, setCopied] = useState<'address' | 'secret' | null>(null);
  const running = useRef(false);

  const onOpen = () => {
    setEnabled(Boolean(settings?.enable_external_controller ?? false));
    setAddress(String(ruruvInfo?.server ?? ''));
    setSecret(String(ruruvInfo?.secret ?? ''));
  };
  const dialog = useDialogFrame('controller-viewer', ref, onOpen);

  const save = async () => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    try {
      // The switch is stored first, even when a check below stops the rest.
      await patch({ enable_external_controller: enabled });
      const check = checkController(enabled, address, secret);
      if (check === 'emptyAddress') return void pushNotice.error(CONTROLLER + '.messages.addressRequired');
      if (check === 'emptySecret') return void pushNotice.error(CONTROLLER + '.messages.secretRequired');
      await patchInfo(enabled ? { 'external-controller': address, secret } : { 'external-controller': '' });
      pushNotice.success(SAVED);
      dialog.close();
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
      pushNotice.error(CONTROLLER + '.messages.copyFailed');
    }
  };

  const field = (key: 'address' | 'secret', value: string, setValue: (v: string) => void) => (
    <ListItem data-setting-target={CONTROLLER + '.fields.' + key} sx={{ px: 0.5, gap: 1 }}>
      <ListItemText primary={tController('fields.' + key)} />
      <Box sx={{ display: 'flex', alignItems: 'center', opacity: enabled ? 1 : 0.5 }}>
        <TextField
          size="small"
          autoComplete="off"
          value={value}
          disabled={!enabled || saving}
          placeholder={tController('placeholders.' + key)}
          onChange={(e) => setValue(e.target.value)}
          sx={{ width: 175, input: { py: '6px' } }}
          slotProps={{ htmlInput: { 'aria-label': tController('fields.' + key) } }}
        />
        <Tooltip title={tController('tooltips.copy')}>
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
        {...dialog.frame}
        title={tController('title')}
        contentSx={{ width: 400 }}
        okBtn={saving ? t('shared.actions.saving') : t('shared.actions.save')}
        cancelBtn={t('shared.actions.cancel')}
        loading={saving}
        onOk={() => void save()}
      >
        <List data-settings-dialog="controller-viewer">
          <ListItem data-setting-target={CONTROLLER + '.fields.enable'} sx={{ px: 0.5 }}>
            <ListItemText primary={tController('fields.enable')} />
            <ToggleSwitch
              checked={enabled}
              disabled={saving}
              onChange={(_e, c) => setEnabled(c)}
              slotProps={{ input: { 'aria-label': tController('fields.enable') } }}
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
          {copied === 'secret' ? tController('messages.secretCopied') : tController('messages.addressCopied')}
        </Alert>
      </Snackbar>
    </>
  );
});
