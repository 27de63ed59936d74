import { alpha } from '@mui/material/styles';
import { type ReactNode, useRef, useState } from 'react';

import { PauseCircleOutlineRounded, PlayCircleOutlineRounded, SettingsOutlined } from '../../components/base/glyphs';
import { IconButton } from '../../components/base/Button';
import { Hint } from '../../components/base/Hint';
import { Toggle } from '../../components/base/Toggle';
import { useAppTheme } from '../../theme/app-theme';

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
  const theme = useAppTheme();
  return (
    <div
      data-setting-target={p.target}
      className="MuiBox-root proxy-switch-row"
      style={{
        opacity: p.disabled ? 0.6 : 1,
        backgroundColor: p.highlight ? alpha(theme.palette.success.main, 0.07) : 'transparent',
      }}
    >
      {on ? (
        <PlayCircleOutlineRounded sx={{ color: 'success.main', mr: 1 }} />
      ) : (
        <PauseCircleOutlineRounded sx={{ color: 'text.disabled', mr: 1 }} />
      )}
      <p className="MuiTypography-root MuiTypography-body1 proxy-switch-row__label">{p.label}</p>
      <Hint title={p.infoTitle} placement="top">
        <IconButton size="small" onClick={p.onInfoClick} style={{ marginLeft: 4 }} aria-label={p.infoTitle}>
          <SettingsOutlined fontSize="inherit" />
        </IconButton>
      </Hint>
      {p.extraIcons}
      <div className="MuiBox-root" style={{ flex: 1 }} />
      <Toggle checked={on} disabled={p.disabled} onChange={(_, c) => void click(c)} />
    </div>
  );
}
