import { Link, List, ListItem, TextField, Typography } from '@mui/material';
import { forwardRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { HintIcon } from '../../components/base/HintIcon';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { usePelmar } from '../../providers/settings';
import { entryLightweightMode } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { atLeastOneMinute } from './app-logic';
import { DialogRow, type DialogHandle, unitAdornment, useDialogFrame } from './frame';

const LITE_MODE = 'settings.modals.liteMode';
export const LiteModeDialog = forwardRef<DialogHandle>(function LiteModeDialog(_, ref) {
  const t = useT();
  const tLiteMode = useT(LITE_MODE);
  const { settings, patch } = usePelmar();
  const [auto, setAuto] = useState(false);
  const [minutes, setMinutes] = useState(10);
  const dialog = useDialogFrame('lite-mode-viewer', ref, () => {
    setAuto((settings?.enable_auto_light_weight_mode as boolean | undefined) ?? false);
    setMinutes((settings?.auto_light_weight_minutes as number | undefined) ?? 10);
  });
  const save = async () => {
    try {
      await patch({ enable_auto_light_weight_mode: auto, auto_light_weight_minutes: minutes });
      dialog.close();
    } catch (e) {
      pushNotice.error(e);
    }
  };
  return (
    <DialogFrame
      {...dialog.frame}
      title={tLiteMode('title')}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      contentSx={{ width: 450 }}
      onOk={() => void save()}
    >
      <List data-settings-dialog="lite-mode-viewer">
        <DialogRow label={tLiteMode('actions.enterNow')} target={`${LITE_MODE}.actions.enterNow`}>
          <Link
            component="button"
            onClick={() =>
              void runMutation(entryLightweightMode, { id: 'entry-lightweight-mode', errorNotice: false }).catch(() => {})
            }
          >
            {tLiteMode('actions.enable')}
          </Link>
        </DialogRow>
        <DialogRow
          label={tLiteMode('toggles.autoEnter')}
          target={`${LITE_MODE}.toggles.autoEnter`}
          extra={<HintIcon title={tLiteMode('tooltips.autoEnter')} sx={{ ml: 0.5 }} />}
        >
          <ToggleSwitch edge="end" checked={auto} onChange={(_e, on) => setAuto(on)} />
        </DialogRow>
        {auto && (
          <>
            <DialogRow label={tLiteMode('fields.delay')} target={`${LITE_MODE}.fields.delay`}>
              <TextField
                size="small"
                type="number"
                sx={{ width: 150 }}
                value={minutes}
                onChange={(e) => setMinutes(atLeastOneMinute(e.target.value))}
                slotProps={{ ...unitAdornment(tLiteMode('units.mins')), htmlInput: { 'aria-label': tLiteMode('fields.delay') } }}
              />
            </DialogRow>
            <ListItem sx={{ px: 0.5 }}>
              <Typography variant="body2" color="text.secondary" sx={{ fontStyle: 'italic' }}>
                {tLiteMode('messages.autoEnterHint', { n: minutes })}
              </Typography>
            </ListItem>
          </>
        )}
      </List>
    </DialogFrame>
  );
});
