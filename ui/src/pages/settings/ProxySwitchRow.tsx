import { alpha, Box, Typography } from '@mui/material';
import { type ReactNode, useRef, useState } from 'react';

import { PauseCircleOutlineRounded, PlayCircleOutlineRounded, SettingsOutlined } from '../../components/base/glyphs';
import { IconButton } from '../../components/base/Button';
import { Hint } from '../../components/base/Hint';
import { Toggle } from '../../components/base/Toggle';

interface Props {
  label: ReactNode;
  active: boolean;
  disabled?: boolean;
  infoTitle: string;
  onInfoClick: () => void;
  extraIcons?: ReactNode;
  onToggle: (checked: boolean) => Promise<boolean | void>;
  onError?: (e: unknown) => void;
  highlight?: boolean;
  target?: string;
}

// Shows the clicked state at once and keeps it until the store confirms or refuses it.
export function ProxySwitchRow(p: Props) {
  const [shown, setShown] = useState(p.active);
  const waiting = useRef(false);
  if (waiting.current && shown === p.active) waiting.current = false;
  if (!waiting.current && shown !== p.active) setShown(p.active);
  const [, rerender] = useState(0);

  const click = async (checked: boolean) => {
    const before = p.active;
    setShown(checked);
    waiting.current = true;
    try {
      const r = await p.onToggle(checked);
      if (r === false) setShown(before);
    } catch (e) {
      setShown(before);
      p.onError?.(e);
    } finally {
      waiting.current = false;
      rerender((n) => n + 1);
    }
  };
  const on = shown;
  return (
    <Box
      data-setting-target={p.target}
      sx={(theme) => ({
        display: 'flex',
        alignItems: 'center',
        px: 2,
        py: 0.75,
        borderRadius: 1.5,
        opacity: p.disabled ? 0.6 : 1,
        bgcolor: p.highlight ? alpha(theme.palette.success.main, 0.07) : 'transparent',
      })}
    >
      {on ? (
        <PlayCircleOutlineRounded sx={{ color: 'success.main', mr: 1 }} />
      ) : (
        <PauseCircleOutlineRounded sx={{ color: 'text.disabled', mr: 1 }} />
      )}
      <Typography sx={{ fontSize: 15, fontWeight: 500 }}>{p.label}</Typography>
      <Hint title={p.infoTitle} placement="top">
        <IconButton size="small" onClick={p.onInfoClick} style={{ marginLeft: 4 }} aria-label={p.infoTitle}>
          <SettingsOutlined fontSize="inherit" />
        </IconButton>
      </Hint>
      {p.extraIcons}
      <Box sx={{ flex: 1 }} />
      <Toggle checked={on} disabled={p.disabled} onChange={(_, c) => void click(c)} />
    </Box>
  );
}
