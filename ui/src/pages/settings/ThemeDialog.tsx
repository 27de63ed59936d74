// The theme colours, font and injected CSS, edited on a copy taken when the dialog opens
// and stored in one patch on Save.
import { Box, Button, List, TextField, useTheme } from '@mui/material';
import { forwardRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { usePelmar } from '../../providers/settings';
import { type IPelmarTheme } from '../../services/cmds';
import { useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { THEME_DEFAULTS, type ThemeColorKey } from './app-logic';
import { DialogRow, type DialogHandle, useDialogFrame } from './frame';
import { TextEditor } from './TextEditor';

const THEME = 'settings.components.pelmar.theme';
const COLORS: [ThemeColorKey, string][] = [
  ['primary_color', 'primaryColor'],
  ['secondary_color', 'secondaryColor'],
  ['primary_text', 'primaryText'],
  ['secondary_text', 'secondaryText'],
  ['info_color', 'infoColor'],
  ['warning_color', 'warningColor'],
  ['error_color', 'errorColor'],
  ['success_color', 'successColor'],
];

export const ThemeDialog = forwardRef<DialogHandle>(function ThemeDialog(_, ref) {
  const t = useT();
  const tTheme = useT(THEME);
  const mode = useTheme().palette.mode;
  const { settings, patch } = usePelmar();
  const [copy, setCopy] = useState<IPelmarTheme>({});
  const [css, setCss] = useState<{ open: boolean; text: string }>({ open: false, text: '' });
  const dialog = useDialogFrame('theme-viewer', ref, () => setCopy({ ...(settings?.theme_setting ?? {}) }));
  const save = useLockFn(async () => {
    try {
      await patch({ theme_setting: copy });
      dialog.close();
    } catch (e) {
      pushNotice.error(e);
    }
  });
  const field = (key: keyof IPelmarTheme, placeholder?: string) => (
    <TextField
      size="small"
      sx={{ width: 135 }}
      value={copy[key] ?? ''}
      placeholder={placeholder}
      onChange={(e) => setCopy((c) => ({ ...c, [key]: e.target.value }))}
      onKeyDown={(e) => e.key === 'Enter' && void save()}
      slotProps={{ htmlInput: { 'aria-label': key } }}
    />
  );
  return (
    <DialogFrame
      {...dialog.frame}
      title={tTheme('title')}
      okBtn={t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      contentSx={{ width: 400, maxHeight: 505, overflow: 'auto' }}
      onOk={() => void save()}
    >
      <List data-settings-dialog="theme-viewer">
        {COLORS.map(([key, name]) => {
          const fallback = THEME_DEFAULTS[mode][key];
          return (
            <DialogRow key={key} label={tTheme(`fields.${name}`)} target={`${THEME}.fields.${name}`}>
              <Box sx={{ width: 24, height: 24, mr: 1, borderRadius: '50%', bgcolor: copy[key] || fallback }} />
              {field(key, fallback)}
            </DialogRow>
          );
        })}
        <DialogRow label={tTheme('fields.fontFamily')} target={`${THEME}.fields.fontFamily`}>
          {field('font_family')}
        </DialogRow>
        <DialogRow label={tTheme('fields.cssInjection')} target={`${THEME}.fields.cssInjection`}>
          <Button
            variant="outlined"
            size="small"
            data-setting-target={`${THEME}.actions.editCss`}
            onClick={() => setCss({ open: true, text: copy.css_injection ?? '' })}
          >
            {tTheme('actions.editCss')}
          </Button>
        </DialogRow>
      </List>
      <TextEditor
        kind="css"
        open={css.open}
        text={css.text}
        onSave={(text) => {
          setCopy((c) => ({ ...c, css_injection: text }));
          setCss({ open: false, text });
        }}
        onClose={() => setCss((c) => ({ ...c, open: false }))}
      />
    </DialogFrame>
  );
});
