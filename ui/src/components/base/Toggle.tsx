// The rounded switch of the settings rows (ToggleSwitch) drawn without the component
// library's switch, for the rows the first page shows: that switch brought the button base
// and its ripple into the page. The same classes, the same checkbox with the switch role, and
// static styles (styles.css, `.tw-switch`) with the theme's colours from the layout's root.
import { type ChangeEvent, type FocusEvent, useState } from 'react';

import { focusVisible } from './ripple';

export function Toggle({
  checked,
  disabled = false,
  onChange,
}: {
  checked: boolean;
  disabled?: boolean;
  onChange: (e: ChangeEvent<HTMLInputElement>, checked: boolean) => void;
}) {
  const [keyboardFocus, setKeyboardFocus] = useState(false);
  const base = ['MuiButtonBase-root', 'MuiSwitch-switchBase', 'MuiSwitch-colorPrimary', 'tw-switch__base'];
  if (checked) base.push('Mui-checked');
  if (disabled) base.push('Mui-disabled');
  if (keyboardFocus) base.push('Mui-focusVisible');
  return (
    <span className="MuiSwitch-root MuiSwitch-sizeMedium tw-switch">
      <span className={base.join(' ')}>
        <input
          type="checkbox"
          role="switch"
          className="PrivateSwitchBase-input MuiSwitch-input tw-switch__input"
          checked={checked}
          disabled={disabled}
          onChange={(e) => onChange(e, e.target.checked)}
          onFocus={(e: FocusEvent<HTMLInputElement>) => setKeyboardFocus(focusVisible(e.currentTarget))}
          onBlur={() => setKeyboardFocus(false)}
        />
        <span className="MuiSwitch-thumb tw-switch__thumb" />
      </span>
      <span className="MuiSwitch-track tw-switch__track" />
    </span>
  );
}
