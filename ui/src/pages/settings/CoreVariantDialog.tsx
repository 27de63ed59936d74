// The core variant to run, with the core's upgrade and restart.
import { Box, Button, Chip, CircularProgress, List, ListItemButton, ListItemText } from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { forwardRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { changeRuruvCore, closeAllConnections, restartCore, upgradeRuruvCore } from '../../services/cmds';
import { isCommandFailure } from '../../services/failure';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { type DialogHandle, useDialogFrame } from './frame';

export const CORE_VARIANTS = [
  { name: 'Mihomo', value: 'pelmar-mihomo', chip: 'release' },
  { name: 'Mihomo Alpha', value: 'pelmar-mihomo-alpha', chip: 'alpha' },
] as const;

const CORE = 'settings.modals.ruruvCore';
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

export const CoreVariantDialog = forwardRef<DialogHandle>(function CoreVariantDialog(_, ref) {
  const t = useT();
  const tCore = useT(CORE);
  const client = useQueryClient();
  const { settings } = usePelmar();
  const dialog = useDialogFrame('ruruv-core-viewer', ref);
  const [switching, setSwitching] = useState<string | null>(null);
  const [upgrading, setUpgrading] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const selected = String(settings?.ruruv_core ?? 'pelmar-mihomo');

  const choose = async (value: string) => {
    if (value === selected || switching || upgrading || restarting) return;
    setSwitching(value);
    try {
      void runMutation(() => closeAllConnections(), { id: 'close-all-connections', errorNotice: false }).catch((e) =>
        console.warn('[RuruvCoreViewer] closing the connections failed:', e),
      );
      const { value: answer } = await runMutation(() => changeRuruvCore(value), {
        id: 'change-ruruv-core',
        errorNotice: false,
      });
      if (isCommandFailure(answer)) {
        pushNotice.error(answer);
        return;
      }
      await client.refetchQueries({ queryKey: SETTINGS_KEY });
      // The new core needs a moment before its controller answers.
      await pause(500);
      await Promise.all([
        client.refetchQueries({ queryKey: ['getRuruvConfig'] }),
        client.refetchQueries({ queryKey: ['getRuntimeConfig'] }),
        client.refetchQueries({ queryKey: ['getVersion'] }),
      ]);
    } catch (e) {
      pushNotice.error(e);
    } finally {
      setSwitching(null);
    }
  };

  const upgrade = async () => {
    setUpgrading(true);
    try {
      const { value } = await runMutation(() => upgradeRuruvCore(false), { id: 'upgrade-ruruv-core' });
      pushNotice.success(value?.upgraded ? CORE + '.messages.upgraded' : CORE + '.messages.alreadyLatest');
      await client.refetchQueries({ queryKey: ['getVersion'] });
    } catch {
      // The mutation has shown the failure.
    } finally {
      setUpgrading(false);
    }
  };

  const restart = async () => {
    setRestarting(true);
    try {
      await runMutation(() => restartCore(), { id: 'restart-core', successNotice: CORE + '.messages.restarted' });
    } catch {
      // The mutation has shown the failure.
    } finally {
      setRestarting(false);
    }
  };

  const locked = switching !== null || upgrading || restarting;
  return (
    <DialogFrame
      {...dialog.frame}
      title={
        <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 1 }}>
          {t('settings.sections.ruruv.form.fields.ruruvCore')}
          <Box sx={{ display: 'flex', gap: 1 }}>
            <Button
              variant="contained"
              size="small"
              loading={upgrading}
              disabled={restarting || switching !== null}
              data-setting-target="core-upgrade"
              onClick={() => void upgrade()}
            >
              {t('shared.actions.upgrade')}
            </Button>
            <Button
              variant="contained"
              size="small"
              loading={restarting}
              disabled={upgrading}
              data-setting-target="core-restart"
              onClick={() => void restart()}
            >
              {t('shared.actions.restart')}
            </Button>
          </Box>
        </Box>
      }
      contentSx={{ width: 400, height: 180 }}
      disableOk
      cancelBtn={t('shared.actions.close')}
    >
      <List data-settings-dialog="ruruv-core-viewer" data-setting-target="core-variants">
        {CORE_VARIANTS.map((v) => (
          <ListItemButton
            key={v.value}
            selected={v.value === selected}
            disabled={locked}
            onClick={() => void choose(v.value)}
            data-core-variant={v.value}
          >
            <ListItemText primary={v.name} secondary={`/${v.value}`} />
            {switching === v.value ? <CircularProgress size={18} /> : <Chip size="small" label={tCore('variants.' + v.chip)} />}
          </ListItemButton>
        ))}
      </List>
    </DialogFrame>
  );
});
