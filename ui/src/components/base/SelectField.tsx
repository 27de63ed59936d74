// A small outlined select field drawn as the component library's, whose list (the library's
// menu, with its keyboard handling and focus keeping) loads when the field first opens: the
// closed field is all the first page draws, and the library's text field and menu brought
// its whole input and popup stack into that page.
import { alpha, Box } from '@mui/material';
import {
  Children,
  cloneElement,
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

const FieldMenu = lazy(() => import('./FieldMenu'));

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
    <Box
      ref={root}
      sx={(theme) => {
        const light = theme.palette.mode === 'light';
        const border = light ? 'rgba(0, 0, 0, 0.23)' : 'rgba(255, 255, 255, 0.23)';
        return {
          display: 'inline-flex',
          flexDirection: 'column',
          position: 'relative',
          minWidth: 0,
          p: 0,
          m: 0,
          border: 0,
          verticalAlign: 'top',
          fontFamily: theme.typography.fontFamily,
          '& .select-field__label': {
            position: 'absolute',
            left: 0,
            top: 0,
            zIndex: 1,
            pointerEvents: 'none',
            transformOrigin: 'top left',
            whiteSpace: 'nowrap',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            fontSize: '1rem',
            lineHeight: '1.4375em',
            letterSpacing: '0.00938em',
            color: disabled
              ? theme.palette.text.disabled
              : focused || open
                ? theme.palette.primary.main
                : theme.palette.text.secondary,
            transform: shrunk ? 'translate(14px, -9px) scale(0.75)' : 'translate(14px, 9px) scale(1)',
            maxWidth: shrunk ? 'calc(133% - 32px)' : 'calc(100% - 24px)',
            transition: theme.transitions.create(['color', 'transform', 'max-width'], {
              duration: theme.transitions.duration.shorter,
              easing: theme.transitions.easing.easeOut,
            }),
          },
          '& .select-field__input': {
            position: 'relative',
            display: 'inline-flex',
            alignItems: 'center',
            boxSizing: 'border-box',
            borderRadius: `${theme.shape.borderRadius}px`,
            fontSize: '1rem',
            lineHeight: '1.4375em',
            letterSpacing: '0.00938em',
            color: disabled ? theme.palette.text.disabled : theme.palette.text.primary,
            cursor: disabled ? 'default' : 'text',
          },
          '& .select-field__display': {
            boxSizing: 'content-box',
            width: '100%',
            minWidth: 16,
            height: 'auto',
            minHeight: '1.4375em',
            p: '8.5px 14px',
            pr: '32px',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
            userSelect: 'none',
            cursor: disabled ? 'default' : 'pointer',
            borderRadius: `${theme.shape.borderRadius}px`,
            outline: 0,
          },
          '& .select-field__icon': {
            position: 'absolute',
            right: 7,
            top: 'calc(50% - .5em)',
            width: '1em',
            height: '1em',
            fontSize: '1.5rem',
            fill: 'currentColor',
            pointerEvents: 'none',
            color: disabled ? theme.palette.action.disabled : theme.palette.action.active,
            transform: open ? 'rotate(180deg)' : undefined,
          },
          '& .select-field__outline': {
            position: 'absolute',
            inset: '-5px 0 0',
            m: 0,
            px: '8px',
            pointerEvents: 'none',
            borderRadius: 'inherit',
            borderStyle: 'solid',
            borderWidth: focused || open ? 2 : 1,
            borderColor: disabled ? theme.palette.action.disabled : focused || open ? theme.palette.primary.main : border,
            overflow: 'hidden',
            minWidth: '0%',
            textAlign: 'left',
          },
          '&:hover .select-field__outline': disabled || focused || open ? {} : { borderColor: theme.palette.text.primary },
          '& .select-field__outline legend': {
            float: 'unset',
            width: 'auto',
            overflow: 'hidden',
            display: 'block',
            p: 0,
            height: 11,
            fontSize: '0.75em',
            visibility: 'hidden',
            maxWidth: shrunk ? '100%' : 0.01,
            whiteSpace: 'nowrap',
            transition: shrunk
              ? theme.transitions.create('max-width', { duration: 100, easing: theme.transitions.easing.easeOut, delay: 50 })
              : theme.transitions.create('max-width', { duration: 50, easing: theme.transitions.easing.easeOut }),
            '& > span': { px: '5px', display: 'inline-block', opacity: 0, visibility: 'visible' },
          },
          '& .select-field__native': {
            bottom: 0,
            left: 0,
            position: 'absolute',
            opacity: 0,
            pointerEvents: 'none',
            width: '100%',
            boxSizing: 'border-box',
          },
          '& .select-field__display:focus': { backgroundColor: alpha(theme.palette.text.primary, 0) },
        };
      }}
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
    </Box>
  );
}
