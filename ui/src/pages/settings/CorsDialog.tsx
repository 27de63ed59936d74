// The external controller's allowed origins; a change restarts the core.
import AddRounded from '@mui/icons-material/AddRounded';
import DeleteRounded from '@mui/icons-material/DeleteRounded';
import { Box, Button, Divider, ListItem, ListItemText, TextField, Typography } from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { forwardRef, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { useRuruv } from '../../providers/core-hooks';
import { restartCore } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { ALWAYS_INCLUDED_ORIGINS, SAVE_FAILED, SAVED, type CorsForm, corsFormFrom, corsPatch } from './controller-logic';
import { type DialogHandle, useDialogFrame } from './frame';

const CORS = 'settings.sections.externalCors';

export const CorsDialog = forwardRef<DialogHandle>(function CorsDialog(_, ref) {
  const t = useT();
  const tCors = useT(CORS);
  const client = useQueryClient();
  const { ruruv, patchRuruv } = useRuruv();
  const keys = useRef(0);
  const nextKey = () => ++keys.current;
  const [form, setForm] = useState<CorsForm>({ allowPrivateNetwork: true, rows: [] });
  const [saving, setSaving] = useState(false);
  const running = useRef(false);

  const onOpen = () => {
    setForm(corsFormFrom(ruruv as Record<string, unknown> | undefined, nextKey));
  };
  const dialog = useDialogFrame('external-controller-cors', ref, onOpen);

  const save = async () => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    try {
      await patchRuruv(corsPatch(form));
      await runMutation(() => restartCore(), { id: 'restart-core', errorNotice: false });
      await client.refetchQueries({ queryKey: ['getRuntimeConfig'] });
      dialog.close();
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
      {...dialog.frame}
      title={tCors('title')}
      contentSx={{ width: 500 }}
      okBtn={saving ? t('shared.actions.saving') : t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      loading={saving}
      onOk={() => void save()}
    >
      <Box data-settings-dialog="external-controller-cors">
        <ListItem data-setting-target={CORS + '.fields.allowPrivateNetwork'} sx={{ px: 0.5 }}>
          <ListItemText primary={tCors('fields.allowPrivateNetwork')} />
          <ToggleSwitch
            checked={form.allowPrivateNetwork}
            onChange={(_e, c) => setForm((f) => ({ ...f, allowPrivateNetwork: c }))}
            slotProps={{ input: { 'aria-label': tCors('fields.allowPrivateNetwork') } }}
          />
        </ListItem>
        <Divider sx={{ my: 1 }} />
        <Box data-setting-target={CORS + '.fields.allowedOrigins'} sx={{ width: '90%' }}>
          <Typography sx={{ fontWeight: 700, mb: 1 }}>{tCors('fields.allowedOrigins')}</Typography>
          {form.rows.map((row) => (
            <Box key={row.key} sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1 }}>
              <TextField
                fullWidth
                size="small"
                autoComplete="off"
                value={row.text}
                placeholder={tCors('placeholders.origin')}
                onChange={(e) =>
                  setForm((f) => ({ ...f, rows: f.rows.map((r) => (r.key === row.key ? { ...r, text: e.target.value } : r)) }))
                }
                sx={{ input: { fontSize: 14, py: '6px' } }}
                slotProps={{ htmlInput: { 'aria-label': tCors('fields.allowedOrigins') } }}
              />
              <Button
                size="small"
                color="error"
                variant="contained"
                aria-label={tCors('actions.delete')}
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
            data-setting-target={CORS + '.actions.add'}
            onClick={() => setForm((f) => ({ ...f, rows: [...f.rows, { key: nextKey(), text: '' }] }))}
          >
            {tCors('actions.add')}
          </Button>
          <Typography sx={{ mt: 1.5, fontSize: 12, color: 'text.secondary', fontStyle: 'italic' }}>
            {tCors('messages.alwaysIncluded', { urls: ALWAYS_INCLUDED_ORIGINS.join(', ') })}
          </Typography>
        </Box>
      </Box>
    </DialogFrame>
  );
});
