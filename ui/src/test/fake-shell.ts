// Stands in for the bridge: commands answer from a table, channels and events are driven by
// the test.
type Handler = (args: Record<string, unknown>) => unknown;

export const calls: { cmd: string; args: Record<string, unknown> }[] = [];
export const commands = new Map<string, Handler>();
const channels = new Map<number, (m: unknown) => void>();
const eventHandlers = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
let nextChannel = 1;

export function resetShell() {
  calls.length = 0;
  commands.clear();
  channels.clear();
  eventHandlers.clear();
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  calls.push({ cmd, args });
  const h = commands.get(cmd);
  if (!h) throw { code: 'UNKNOWN_COMMAND', detail: `no command ${cmd}` };
  return (await h(args)) as T;
}

export class Channel<T> {
  readonly id: number;
  // A raw channel's text is whatever the test sends it.
  constructor(onMessage: (m: T) => void) {
    this.id = nextChannel++;
    channels.set(this.id, (m) => onMessage(m as T));
  }
  drop() {
    channels.delete(this.id);
  }
  toJSON() {
    return { __channel__: this.id };
  }
}

export function sendToChannel(id: number, message: unknown) {
  channels.get(id)?.(message);
}

export function openChannelIds() {
  return [...channels.keys()];
}

export async function listen<T>(event: string, handler: (e: { event: string; payload: T }) => void) {
  let set = eventHandlers.get(event);
  if (!set) eventHandlers.set(event, (set = new Set()));
  const h = handler as (e: { event: string; payload: unknown }) => void;
  set.add(h);
  return async () => {
    set!.delete(h);
  };
}

export function fire(event: string, payload?: unknown) {
  for (const h of eventHandlers.get(event) ?? []) h({ event, payload });
}

export function listenedEvents() {
  return [...eventHandlers.entries()].filter(([, s]) => s.size > 0).map(([e]) => e);
}

export async function emit(event: string, payload?: unknown) {
  fire(event, payload);
}

export function bridgeAddress() {
  return 'ws://tests/ipc?token=t';
}

const fail = () => Promise.reject(new Error('no window in tests'));
export function getCurrentWindow() {
  return {
    label: 'main',
    isDecorated: fail,
    setDecorations: fail,
    setMinimizable: fail,
    minimize: fail,
    maximize: fail,
    unmaximize: fail,
    isMaximized: fail,
    isMinimized: fail,
    isVisible: fail,
    close: fail,
    theme: fail,
    setTheme: fail,
    startDragging: fail,
    onResized: () => listen('window://resized', () => {}),
    onThemeChanged: () => listen('window://theme-changed', () => {}),
    onFocusChanged: () => listen('window://focus-changed', () => {}),
    onCloseRequested: () => listen('window://close-requested', () => {}),
  };
}

export function installDragRegions() {
  return () => {};
}
