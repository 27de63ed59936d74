// The rules of the application section's dialogs that do not need a screen: key capture,
// the stored hotkey format, and how number fields read what was typed.

export const HOTKEY_FUNCTIONS = [
  'open_or_close_dashboard',
  'ruruv_mode_rule',
  'ruruv_mode_global',
  'ruruv_mode_direct',
  'toggle_system_proxy',
  'toggle_tun_mode',
  'entry_lightweight_mode',
  'reactivate_profiles',
] as const;

// The key name of a physical key code: "KeyA" is A, "ArrowUp" is UP, "ControlLeft" is CTRL.
export function keyName(code: string): string {
  let name = code.toUpperCase();
  if (name.startsWith('ARROW') || name.startsWith('DIGIT')) name = name.slice(5);
  else if (name.startsWith('KEY')) name = name.slice(3);
  else if (name.endsWith('LEFT')) name = name.slice(0, -4);
  else if (name.endsWith('RIGHT')) name = name.slice(0, -5);
  if (name === 'CONTROL') return 'CTRL';
  if (name === 'META' || name === 'OS') return 'CMD';
  return name;
}

// One capture field: keys gather while held, and the first release makes them the value.
export class KeyCapture {
  private pending: string[] = [];

  // The list to show after a key down.
  down(code: string): string[] {
    const name = keyName(code);
    if (name !== 'UNIDENTIFIED' && !this.pending.includes(name)) this.pending = [...this.pending, name];
    return this.pending;
  }

  // The new keys of the function after a key up, or null when nothing was gathered.
  up(): string[] | null {
    if (this.pending.length === 0) return null;
    const keys = this.pending;
    this.pending = [];
    return keys;
  }
}

// Stored entries, by function id, in the order first read. A later entry for a function wins.
export function decodeHotkeys(entries: readonly string[] | null | undefined): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const entry of entries ?? []) {
    if (typeof entry !== 'string') continue;
    const parts = entry.split(',');
    const func = parts[0]?.trim() ?? '';
    const keys = parts[1]?.trim() ?? '';
    if (func === '' || keys === '') continue;
    out.set(
      func,
      keys.split('+').map((k) => (k.trim() === 'PLUS' ? '+' : k.trim())),
    );
  }
  return out;
}

export function encodeHotkeys(map: ReadonlyMap<string, readonly string[]>): string[] {
  const out: string[] = [];
  for (const [func, keys] of map) {
    const names = keys
      .map((k) => k.trim())
      .filter((k) => k !== '')
      .map((k) => (k === '+' ? 'PLUS' : k));
    if (names.length > 0) out.push(`${func},${names.join('+')}`);
  }
  return out;
}

// parseInt as a number field reads it: a leading integer, NaN otherwise.
const leadingInt = (text: string) => Number.parseInt(String(text), 10);

// The hover delay: a finite number rounded and kept in 0..5000; an empty field is 0.
export function hoverDelay(text: string): number {
  if (String(text).trim() === '') return 0;
  const n = Number(text);
  if (!Number.isFinite(n)) return 280;
  return Math.min(5000, Math.max(0, Math.round(n)));
}

export function logMaxSize(text: string): number {
  const n = leadingInt(text);
  return Math.max(1, Number.isNaN(n) ? 128 : n);
}

export function logMaxCount(text: string): number {
  const n = leadingInt(text);
  return Math.max(1, Number.isNaN(n) ? 1 : n);
}

// Minutes fields where nothing, 0 or garbage means one minute.
export function atLeastOneMinute(text: string): number {
  const n = leadingInt(text);
  return Number.isNaN(n) || n <= 0 ? 1 : n;
}

export function latencyTimeout(text: string): number | undefined {
  const n = leadingInt(text);
  return Number.isNaN(n) ? undefined : n;
}

// Stored zeros mean "use the default".
export const layoutColumn = (v: number | null | undefined) => (v === undefined || v === null || v === 0 ? 6 : v);
export const latencyTimeoutOrDefault = (v: number | null | undefined) => (v === undefined || v === null || v === 0 ? 10000 : v);

export type ThemeColorKey =
  | 'primary_color'
  | 'secondary_color'
  | 'primary_text'
  | 'secondary_text'
  | 'info_color'
  | 'warning_color'
  | 'error_color'
  | 'success_color';

export const THEME_DEFAULTS: Record<'light' | 'dark', Record<ThemeColorKey, string>> = {
  light: {
    primary_color: '#007AFF',
    secondary_color: '#FC9B76',
    primary_text: '#000000',
    secondary_text: '#3C3C4399',
    info_color: '#007AFF',
    warning_color: '#FF9500',
    error_color: '#FF3B30',
    success_color: '#06943D',
  },
  dark: {
    primary_color: '#0A84FF',
    secondary_color: '#FF9F0A',
    primary_text: '#FFFFFF',
    secondary_text: '#EBEBF599',
    info_color: '#0A84FF',
    warning_color: '#FF9F0A',
    error_color: '#FF453A',
    success_color: '#30D158',
  },
};

// The preview file of a tray icon: the .ico of its stamp when it exists, else the .png.
export async function trayIconPreview(
  iconDir: string,
  name: string,
  stamp: string,
  exists: (path: string) => Promise<boolean>,
): Promise<string> {
  const ico = `${iconDir}/${name}-${stamp}.ico`;
  return (await exists(ico)) ? ico : `${iconDir}/${name}-${stamp}.png`;
}
