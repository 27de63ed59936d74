// Small header controls of the pages.
import { Select, type SelectProps, TextField, type TextFieldProps } from '@mui/material';

import { useT } from '../../services/use-t';

const lightWhite = { bgcolor: (theme: { palette: { mode: string } }) => (theme.palette.mode === 'light' ? '#fff' : undefined) };

export function CompactSelect<T>({ sx, ...props }: SelectProps<T>) {
  return (
    <Select<T>
      size="small"
      {...props}
      sx={[
        { width: 120, height: 33.375, ...lightWhite, '& .MuiSelect-select': { py: '4px' } },
        ...(Array.isArray(sx) ? sx : [sx]),
      ]}
    />
  );
}

export function CompactTextField({ sx, slotProps, ...props }: TextFieldProps) {
  const t = useT();
  return (
    <TextField
      size="small"
      fullWidth
      autoComplete="off"
      spellCheck={false}
      placeholder={t('shared.placeholders.filter')}
      {...props}
      slotProps={{ ...slotProps, htmlInput: { autoCorrect: 'off', autoCapitalize: 'off', ...(slotProps?.htmlInput as object) } }}
      sx={[{ '& .MuiInputBase-root': lightWhite }, ...(Array.isArray(sx) ? sx : [sx])]}
    />
  );
}
