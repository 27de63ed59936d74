// The text button and the icon button drawn as the component library's, without its modules:
// the first page shows a dozen, and each brought the button base, its styled roots and their
// style resolution into that page. They keep the library's classes (user style sheets may
// address them), its roles and keyboard behaviour (native buttons) and its press ripple,
// which loads at the first press. Their styles are static (styles.css, `.tw-button`,
// `.tw-icon-button`), with the theme's colours as custom properties on the layout's root.
import {
  type ButtonHTMLAttributes,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type TouchEvent,
  useState,
} from 'react';

import { focusVisible, useRipple } from './ripple';

type Size = 'small' | 'medium';
const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

type NativeProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'color'> & { [data: `data-${string}`]: string | undefined };

// What both buttons share: the base's classes, focus marking and ripple.
function useButtonBase(props: NativeProps, center: boolean) {
  const ripple = useRipple({ center });
  const [keyboardFocus, setKeyboardFocus] = useState(false);
  const { onFocus, onBlur, onMouseDown, onMouseUp, onMouseLeave, onTouchStart, onTouchEnd, onKeyDown, onKeyUp } = props;
  const handlers = {
    onFocus: (e: FocusEvent<HTMLButtonElement>) => {
      if (focusVisible(e.currentTarget)) {
        setKeyboardFocus(true);
        ripple.pulsate();
      }
      onFocus?.(e);
    },
    onBlur: (e: FocusEvent<HTMLButtonElement>) => {
      ripple.stop(e);
      setKeyboardFocus(false);
      onBlur?.(e);
    },
    onMouseDown: (e: MouseEvent<HTMLButtonElement>) => {
      ripple.start(e);
      onMouseDown?.(e);
    },
    onMouseUp: (e: MouseEvent<HTMLButtonElement>) => {
      ripple.stop(e);
      onMouseUp?.(e);
    },
    onMouseLeave: (e: MouseEvent<HTMLButtonElement>) => {
      if (!keyboardFocus) ripple.stop(e);
      onMouseLeave?.(e);
    },
    onTouchStart: (e: TouchEvent<HTMLButtonElement>) => {
      ripple.start(e);
      onTouchStart?.(e);
    },
    onTouchEnd: (e: TouchEvent<HTMLButtonElement>) => {
      ripple.stop(e);
      onTouchEnd?.(e);
    },
    // A held space presses the focused button as a click would, and lets the pulse resume.
    onKeyDown: (e: KeyboardEvent<HTMLButtonElement>) => {
      if (keyboardFocus && e.key === ' ' && !e.repeat) {
        ripple.stop(e);
        ripple.start(e);
      }
      onKeyDown?.(e);
    },
    onKeyUp: (e: KeyboardEvent<HTMLButtonElement>) => {
      if (keyboardFocus && e.key === ' ') {
        ripple.stop(e);
        ripple.pulsate();
      }
      onKeyUp?.(e);
    },
  };
  const classes = ['MuiButtonBase-root'];
  if (props.disabled) classes.push('Mui-disabled');
  if (keyboardFocus) classes.push('Mui-focusVisible');
  return { handlers, classes, ripple: ripple.element };
}

export function Button({
  variant = 'text',
  size = 'medium',
  fullWidth = false,
  startIcon,
  endIcon,
  className,
  children,
  ...rest
}: NativeProps & {
  variant?: 'text' | 'outlined' | 'contained';
  size?: Size;
  fullWidth?: boolean;
  startIcon?: ReactNode;
  endIcon?: ReactNode;
}) {
  const base = useButtonBase(rest, false);
  const classes = [
    ...base.classes,
    'MuiButton-root',
    `MuiButton-${variant}`,
    `MuiButton-${variant}Primary`,
    `MuiButton-size${cap(size)}`,
    `MuiButton-${variant}Size${cap(size)}`,
    'MuiButton-colorPrimary',
    'tw-button',
    `tw-button--${variant}`,
    `tw-button--${size}`,
  ];
  if (fullWidth) classes.push('MuiButton-fullWidth', 'tw-button--full');
  if (startIcon) classes.push('tw-button--start-icon');
  if (className) classes.push(className);
  const iconClass = `MuiButton-iconSize${cap(size)} tw-button__icon`;
  return (
    <button type="button" tabIndex={rest.disabled ? -1 : 0} {...rest} {...base.handlers} className={classes.join(' ')}>
      {startIcon && <span className={`MuiButton-icon MuiButton-startIcon ${iconClass} tw-button__icon--start`}>{startIcon}</span>}
      {children}
      {endIcon && <span className={`MuiButton-icon MuiButton-endIcon ${iconClass} tw-button__icon--end`}>{endIcon}</span>}
      {base.ripple}
    </button>
  );
}

export function IconButton({
  size = 'medium',
  color = 'default',
  className,
  children,
  ...rest
}: NativeProps & { size?: Size; color?: 'default' | 'primary' | 'inherit' }) {
  const base = useButtonBase(rest, true);
  const classes = [...base.classes, 'MuiIconButton-root', `MuiIconButton-size${cap(size)}`, 'tw-icon-button'];
  if (size === 'small') classes.push('tw-icon-button--small');
  if (color !== 'default') classes.push(`MuiIconButton-color${cap(color)}`, `tw-icon-button--${color}`);
  if (className) classes.push(className);
  return (
    <button type="button" tabIndex={rest.disabled ? -1 : 0} {...rest} {...base.handlers} className={classes.join(' ')}>
      {children}
      {base.ripple}
    </button>
  );
}
