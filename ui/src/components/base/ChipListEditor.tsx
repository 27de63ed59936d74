// A list of short texts kept as one separated text: chips to click at, or the raw text.
import EditNoteRounded from '@mui/icons-material/EditNoteRounded';
import ViewModuleRounded from '@mui/icons-material/ViewModuleRounded';
import { Box, Button, Chip, FormHelperText, IconButton, TextField, Tooltip, Typography } from '@mui/material';
import { type ReactNode, useState } from 'react';

import { useT } from '../../services/use-t';
import { splitChipItems } from './chip-items';

export { splitChipItems };

interface Props {
  value?: string;
  onChange: (text: string) => void;
  disabled?: boolean;
  error?: boolean;
  helperText?: ReactNode;
  placeholder?: string;
  separator?: string;
  ariaLabel?: string;
  renderHeader?: (toggleButton: ReactNode) => ReactNode;
}

export function ChipListEditor({
  value = '',
  onChange,
  disabled,
  error,
  helperText,
  placeholder,
  separator = ',',
  ariaLabel,
  renderHeader,
}: Props) {
  const t = useT();
  const [advanced, setAdvanced] = useState(false);
  const [draft, setDraft] = useState('');
  // An entry twice means nothing more than once: each is shown, and added, once.
  const items = [...new Set(splitChipItems(value))];

  const add = () => {
    const added = splitChipItems(draft);
    if (added.length === 0 || disabled) return;
    onChange([...new Set([...items, ...added])].join(separator));
    setDraft('');
  };
  const remove = (index: number) => onChange(items.filter((_, i) => i !== index).join(separator));
  const switchMode = () => {
    if (advanced) setDraft('');
    setAdvanced(!advanced);
  };

  const nextModeLabel = advanced ? t('shared.editorModes.visualization') : t('shared.editorModes.advanced');
  const toggle = (
    <Tooltip title={nextModeLabel}>
      <IconButton size="small" aria-label={nextModeLabel} onClick={switchMode}>
        {advanced ? <ViewModuleRounded fontSize="inherit" /> : <EditNoteRounded fontSize="inherit" />}
      </IconButton>
    </Tooltip>
  );

  return (
    <Box aria-label={ariaLabel} role="group">
      {renderHeader ? renderHeader(toggle) : <Box sx={{ display: 'flex', justifyContent: 'flex-end' }}>{toggle}</Box>}
      {advanced ? (
        <TextField
          fullWidth
          multiline
          rows={4}
          size="small"
          value={value}
          disabled={disabled}
          error={error}
          placeholder={placeholder}
          spellCheck={false}
          slotProps={{ htmlInput: { 'aria-label': ariaLabel } }}
          onChange={(e) => onChange(e.target.value)}
        />
      ) : (
        <>
          <Box data-testid="chip-list" sx={{ display: 'flex', flexWrap: 'wrap', gap: '4px', mb: '6px' }}>
            {items.length === 0 ? (
              <Typography sx={{ fontSize: 13, color: 'text.secondary' }}>{t('shared.statuses.empty')}</Typography>
            ) : (
              items.map((item, i) => (
                <Chip
                  key={`${i}:${item}`}
                  size="small"
                  label={item}
                  disabled={disabled}
                  onDelete={disabled ? undefined : () => remove(i)}
                />
              ))
            )}
          </Box>
          <Box sx={{ display: 'flex', gap: '6px' }}>
            <TextField
              fullWidth
              size="small"
              value={draft}
              disabled={disabled}
              error={error}
              placeholder={placeholder}
              autoComplete="off"
              spellCheck={false}
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return;
                e.preventDefault();
                add();
              }}
            />
            <Button size="small" variant="contained" disabled={disabled || draft.trim() === ''} onClick={add}>
              {t('shared.actions.new')}
            </Button>
          </Box>
        </>
      )}
      {helperText && <FormHelperText error={error}>{helperText}</FormHelperText>}
    </Box>
  );
}
