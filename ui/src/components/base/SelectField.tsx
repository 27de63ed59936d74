// A small outlined select field drawn as the component library's, whose list (the library's
// menu, with its keyboard handling and focus keeping) loads when the field first opens: the
// closed field is all the first page draws, and the library's text field and menu brought
// its whole input and popup stack into that page. Its styles are static (styles.css,
// `.select-field`), with the theme's values as custom properties.
import {
  Children,
  cloneElement,
  type CSSProperties,
  isValidElement,
  type KeyboardEvent,
  lazy,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
  type SyntheticEvent,
  Suspense,
  useId,
  useRef,
  useState,
} from 'react';

import { useAppTheme } from '../../theme/app-theme';
import { lazyThemed } from '../../theme/lazy-themed';

const FieldMenu = lazyThemed(() => import('./FieldMenu'));

// What an option (the library's menu item) carries.
interface OptionProps {
  value?: string;
  children?: ReactNode;
  onClick?: (e: MouseEvent<HTMLElement>) => void;
  onKeyUp?: (e: KeyboardEvent<HTMLElement>) => void;
}

// The keys that open the list from the closed field, as the library's select has them.
const OPENING_KEYS = [' ', 'ArrowUp', 'ArrowDown', 'Enter'];

export function SelectField({
  label,
  value,
  disabled = false,
  open,
  onOpen,
  onClose,
  onChange,
  renderValue,
  menuMaxHeight,
  inputTestId,
  children,
}: {
  label: string;
  value: string;
  disabled?: boolean;
  open: boolean;
  onOpen: (e: SyntheticEvent) => void;
  onClose: (e: SyntheticEvent) => void;
  onChange: (value: string) => void;
  renderValue: () => ReactNode;
  menuMaxHeight?: number;
  inputTestId?: string;
  children: ReactNode;
}) {
  const theme = useAppTheme();
  const labelId = useId();
  const displayId = useId();
  const listId = useId();
  const root = useRef<HTMLDivElement>(null);
  const display = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState(false);
  // The list stays mounted once loaded, so that it closes with its own transition.
  const [used, setUsed] = useState(false);
  const filled = value !== '';
  const shrunk = filled || focused || open;

  const openList = (e: SyntheticEvent) => {
    setUsed(true);
    onOpen(e);
  };
  const items = Children.toArray(children)
    .filter((c): c is ReactElement<OptionProps> => isValidElement(c))
    .map((child) => {
      const selected = child.props.value === value;
      return cloneElement(child, {
        'aria-selected': selected ? 'true' : 'false',
        role: 'option',
        selected,
        value: undefined,
        'data-value': child.props.value,
        onClick: (e: MouseEvent<HTMLElement>) => {
          child.props.onClick?.(e);
          if (child.props.value !== undefined && child.props.value !== value) onChange(child.props.value);
          onClose(e);
        },
        // A space would otherwise click the item as it is let go, as the list opened on it.
        onKeyUp: (e: KeyboardEvent<HTMLElement>) => {
          if (e.key === ' ') e.preventDefault();
          child.props.onKeyUp?.(e);
        },
      } as Partial<OptionProps> & Record<string, unknown>);
    });

  return (
    <div
      ref={root}
      className={[
        'select-field',
        shrunk && 'select-field--shrunk',
        (focused || open) && 'select-field--focused',
        open && 'select-field--open',
        disabled && 'select-field--disabled',
      ]
        .filter(Boolean)
        .join(' ')}
      style={
        {
          '--sf-font': theme.typography.fontFamily,
          '--sf-text': theme.palette.text.primary,
          '--sf-text-secondary': theme.palette.text.secondary,
          '--sf-text-disabled': theme.palette.text.disabled,
          '--sf-primary': theme.palette.primary.main,
          '--sf-action-active': theme.palette.action.active,
          '--sf-action-disabled': theme.palette.action.disabled,
          '--sf-border': theme.palette.mode === 'light' ? 'rgba(0, 0, 0, 0.23)' : 'rgba(255, 255, 255, 0.23)',
          '--sf-radius': `${theme.shape.borderRadius}px`,
        } as CSSProperties
      }
    >
      <label className="select-field__label" id={labelId} htmlFor={displayId}>
        {label}
      </label>
      <div className="select-field__input">
        <div
          ref={display}
          className="select-field__display"
          id={displayId}
          tabIndex={disabled ? undefined : 0}
          role="combobox"
          aria-controls={open ? listId : undefined}
          aria-disabled={disabled ? 'true' : undefined}
          aria-expanded={open ? 'true' : 'false'}
          aria-haspopup="listbox"
          aria-labelledby={`${labelId} ${displayId}`}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onMouseDown={
            disabled
              ? undefined
              : (e) => {
                  if (e.button !== 0) return;
                  e.preventDefault();
                  display.current?.focus();
                  openList(e);
                }
          }
          onKeyDown={
            disabled
              ? undefined
              : (e) => {
                  if (!OPENING_KEYS.includes(e.key)) return;
                  e.preventDefault();
                  openList(e);
                }
          }
        >
          {filled ? (
            renderValue()
          ) : (
            <span className="notranslate" aria-hidden>
              {'\u200B'}
            </span>
          )}
        </div>
        <input
          className="select-field__native"
          value={value}
          readOnly
          aria-hidden
          tabIndex={-1}
          disabled={disabled}
          data-testid={inputTestId}
        />
        <svg className="select-field__icon" focusable="false" aria-hidden viewBox="0 0 24 24">
          <path d="M7 10l5 5 5-5z" />
        </svg>
        <fieldset aria-hidden className="select-field__outline">
          <legend>
            <span>{label}</span>
          </legend>
        </fieldset>
      </div>
      {used && (
        <Suspense fallback={null}>
          <FieldMenu
            anchor={root.current}
            open={open}
            onClose={onClose}
            labelId={labelId}
            listId={listId}
            maxHeight={menuMaxHeight}
          >
            {items}
          </FieldMenu>
        </Suspense>
      )}
    </div>
  );
}

// An option of the list, the library's menu item: it is drawn only in the open list, so it
// loads with the list rather than with the closed field.
export const SelectOption = lazy(() => import('@mui/material/MenuItem'));
