// The global hotkeys, edited on a copy taken when the dialog opens and stored in one
// patch on Save.
import DeleteRounded from '@mui/icons-material/DeleteRounded';
import { Box, IconButton, List } from '@mui/material';
import { forwardRef, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { usePelmar } from '../../providers/settings';
import { useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { decodeHotkeys, encodeHotkeys, HOTKEY_FUNCTIONS, KeyCapture } from './app-logic';
import { DialogRow, type DialogHandle, useDialogFrame } from './frame';

const HOTKEY = 'settings.modals.hotkey';
const FUNCTION_LABELS: Record<string, string> = {
  open_or_close_dashboard: 'openOrCloseDashboard',
  ruruv_mode_rule: 'rule',
  ruruv_mode_global: 'global',
  ruruv_mode_direct: 'direct',
  toggle_system_proxy: 'toggleSystemProxy',
  toggle_tun_mode: 'toggleTunMode',
  entry_lightweight_mode: 'entryLightweightMode',
  reactivate_profiles: 'reactivateProfiles',
};

export function KeyInput({ value, onChange, label }: { value: string[]; onChange: (keys: string[]) => void; label: string }) {
  const tHotkey = useT(HOTKEY);
  const capture = useRef(new KeyCapture());
  const [pending, setPending] = useState<string[] | null>(null);
  const shown = pending ?? value;
  return (
    <Box sx={{ display: 'flex', alignItems: 'center' }}>
      <Box
        tabIndex={0}
        role="textbox"
        aria-label={label}
        onKeyDown={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setPending([...capture.current.down(e.nativeEvent.code)]);
        }}
        onKeyUp={(e) => {
          e.preventDefault();
          const keys = capture.current.up();
          setPending(null);
          if (keys) onChange(keys);
        }}
        onBlur={() => setPending(null)}
        sx={{
          width: 230,
          minHeight: 36,
          boxSizing: 'border-box',
          border: 1,
          borderColor: 'divider',
          borderRadius: 1,
          px: 1,
          display: 'flex',
          flexWrap: 'wrap',
          alignItems: 'center',
          gap: 0.5,
          '&:focus': { borderColor: 'primary.main', outline: 'none' },
        }}
      >
        {shown.map((k, i) => (
          <Box key={`${k}-${i}`} component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
            {i > 0 && <span>+</span>}
            <Box
              component="kbd"
              sx={{ border: 1, borderColor: 'divider', borderRadius: 0.5, px: 0.5, fontSize: 12, fontFamily: 'inherit' }}
            >
              {k}
            </Box>
          </Box>
        ))}
      </Box>
      <IconButton
        size="small"
        title={tHotkey('actions.delete')}
        aria-label={tHotkey('actions.delete')}
        onClick={() => onChange([])}
      >
        <DeleteRounded fontSize="inherit" />
      </IconButton>
    </Box>
  );
}

export const HotkeyDialog = forwardRef<DialogHandle>(function HotkeyDialog(_, ref) {
  const t = useT();
  const tHotkey = useT(HOTKEY);
  const { settings, patch } = usePelmar();
  const [keys, setKeys] = useState<Map<string, string[]>>(new Map());
  // Taken once when the dialog mounts, not on each opening.
  const [enabled, setEnabled] = useState<boolean>(() => (settings?.enable_global_hotkey as boolean | undefined) ?? true);
  const dialog = useDialogFrame('hotkey-viewer', ref, () => setKeys(decodeHotkeys(settings?.hotkeys as string[] | undefined)));
  const save = useLockFn(async () => {
    try {
      await patch({ hotkeys: encodeHotkeys(keys), enable_global_hotkey: enabled });
      dialog.close();
    } catch (e) {
      pushNotice.error(e);
    }
  });
  return (
    <DialogFrame
      {...dialog.frame}
      title={tHotkey('title')}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      contentSx={{ width: 450, maxHeight: 380 }}
      onOk={() => void save()}
    >
      <List data-settings-dialog="hotkey-viewer">
        <DialogRow label={tHotkey('toggles.enableGlobal')} target={`${HOTKEY}.toggles.enableGlobal`}>
          <ToggleSwitch edge="end" checked={enabled} onChange={(_e, on) => setEnabled(on)} />
        </DialogRow>
        {HOTKEY_FUNCTIONS.map((f) => (
          <DialogRow
            key={f}
            label={tHotkey(`functions.${FUNCTION_LABELS[f]}`)}
            target={`${HOTKEY}.functions.${FUNCTION_LABELS[f]}`}
          >
            <KeyInput
              label={tHotkey(`functions.${FUNCTION_LABELS[f]}`)}
              value={keys.get(f) ?? []}
              onChange={(next) =>
                setKeys((old) => {
                  const m = new Map(old);
                  m.set(f, next);
                  return m;
                })
              }
            />
          </DialogRow>
        ))}
      </List>
    </DialogFrame>
  );
});
