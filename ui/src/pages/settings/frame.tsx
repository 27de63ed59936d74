// The building blocks every settings section uses, and the registry through which the
// search opens dialogs.
import ChevronRightRounded from '@mui/icons-material/ChevronRightRounded';
import {
  CircularProgress,
  InputAdornment,
  List,
  ListItem,
  ListItemButton,
  ListItemText,
  ListSubheader,
  Box,
} from '@mui/material';
import { cloneElement, isValidElement, type ReactElement, type ReactNode, useEffect, useRef, useState } from 'react';

export {
  type DialogHandle,
  type DialogRecord,
  DialogRegistryProvider,
  type SectionErrorHandler,
  useDialogFrame,
  useDialogOpener,
  useRegisterDialog,
} from './dialog-registry';

export function SettingSection({ title, children }: { title: ReactNode; children?: ReactNode }) {
  return (
    <List
      subheader={
        <ListSubheader
          disableSticky
          sx={{ fontSize: 16, fontWeight: 700, color: 'text.primary', bgcolor: 'transparent', lineHeight: '36px', pt: 1 }}
        >
          {title}
        </ListSubheader>
      }
    >
      {children}
    </List>
  );
}

interface RowProps {
  label: ReactNode;
  extra?: ReactNode;
  secondary?: ReactNode;
  onClick?: () => unknown;
  children?: ReactNode;
  target?: string;
}

export function SettingRow({ label, extra, secondary, onClick, children, target }: RowProps) {
  const [running, setRunning] = useState(false);
  const primary = (
    <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center', fontSize: 14 }}>
      <span>{label}</span>
      {extra}
    </Box>
  );
  if (onClick) {
    const click = () => {
      const r = onClick();
      if (r instanceof Promise) {
        setRunning(true);
        void r.catch(() => {}).finally(() => setRunning(false));
      }
    };
    return (
      <ListItem disablePadding data-setting-target={target}>
        <ListItemButton onClick={click} disabled={running} sx={{ py: 0.5 }}>
          <ListItemText primary={primary} secondary={secondary} />
          {running ? <CircularProgress size={20} /> : <ChevronRightRounded />}
        </ListItemButton>
      </ListItem>
    );
  }
  return (
    <ListItem data-setting-target={target} sx={{ py: 0.5, pr: 2 }}>
      <ListItemText primary={primary} secondary={secondary} />
      {children}
    </ListItem>
  );
}

interface GuardProps<T> {
  value: T;
  valueProps?: string;
  onChangeProps?: string;
  waitTime?: number;
  onFormat?: (...args: unknown[]) => T;
  onChange?: (value: T) => void;
  onGuard: (value: T, old: T) => Promise<unknown>;
  onCatch?: (e: unknown) => void;
  children: ReactNode;
}

// Applies a change at once, stores it, and puts the old value back when storing fails.
export function GuardedControl<T>(p: GuardProps<T>) {
  const running = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastChange = useRef(0);
  const remembered = useRef<T>(p.value);
  const latest = useRef(p);
  latest.current = p;
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const handle = async (...args: unknown[]) => {
    if (running.current) return;
    const cur = latest.current;
    const old = cur.value;
    let next: T;
    try {
      next = cur.onFormat ? cur.onFormat(...args) : (args[0] as T);
    } catch (e) {
      cur.onChange?.(old);
      cur.onCatch?.(e);
      return;
    }
    cur.onChange?.(next);
    const wait = cur.waitTime ?? 0;
    if (wait <= 0) {
      running.current = true;
      try {
        await cur.onGuard(next, old);
      } catch (e) {
        latest.current.onChange?.(old);
        latest.current.onCatch?.(e);
      } finally {
        running.current = false;
      }
      return;
    }
    const now = Date.now();
    if (now - lastChange.current >= wait) remembered.current = old;
    lastChange.current = now;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(async () => {
      timer.current = null;
      const before = remembered.current;
      running.current = true;
      try {
        await latest.current.onGuard(next, before);
      } catch (e) {
        latest.current.onChange?.(before);
        latest.current.onCatch?.(e);
      } finally {
        running.current = false;
      }
    }, wait);
  };

  if (!isValidElement(p.children)) return <>{p.children}</>;
  const child = p.children as ReactElement<Record<string, unknown>>;
  return cloneElement(child, { [p.valueProps ?? 'value']: p.value, [p.onChangeProps ?? 'onChange']: handle });
}

// A labelled row of a settings dialog, found by the search through its target.
export function DialogRow({
  label,
  target,
  extra,
  children,
}: {
  label: string;
  target: string;
  extra?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <ListItem data-setting-target={target} sx={{ px: 0.5, py: 0.5 }}>
      <ListItemText
        primary={
          <Box sx={{ display: 'inline-flex', alignItems: 'center' }}>
            {label}
            {extra}
          </Box>
        }
      />
      {children}
    </ListItem>
  );
}

export const unitAdornment = (text: string) => ({
  input: { endAdornment: <InputAdornment position="end">{text}</InputAdornment> },
});
