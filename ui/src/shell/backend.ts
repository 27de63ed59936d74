// The page's calls, channels and events over its one transport. ./index hands them out;
// ./window takes them from here, not from ./index, which re-exports it.
import { takeToken, Transport } from './transport';

export type { RawPart, SocketLike } from './transport';

let transport: Transport | null = null;
let address = '';

function current(): Transport {
  if (transport) return transport;
  const token = takeToken(window.location, window.sessionStorage, (url) =>
    window.history.replaceState(window.history.state, '', url),
  );
  address = `ws://${window.location.host}/ipc?token=${encodeURIComponent(token ?? '')}`;
  transport = new Transport(address, (u) => new WebSocket(u));
  return transport;
}

// The page's bridge address with its window's token, for a worker of this page that takes a
// stream on a connection of its own (see ./worker). Only this page's own workers get it.
export function bridgeAddress(): string {
  current();
  return address;
}

// Calls a backend command by name with camelCase arguments. A failure rejects with the
// backend's error value.
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return current().invoke<T>(cmd, args);
}

// The page scripts the backend's plugins put before the interface (the page's
// Notification, alert, confirm and outside links) call plugin commands, and only those,
// through this page's transport.
interface PageScripts {
  connect: (invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>) => void;
}
(globalThis as { __TARNWICK_PAGE__?: PageScripts }).__TARNWICK_PAGE__?.connect((cmd, args) =>
  cmd.startsWith('plugin:') ? current().invoke(cmd, args) : Promise.reject(new Error(`not a plugin command: ${cmd}`)),
);

// A receiver for values the backend streams; pass it as a command argument. A raw channel
// receives each value as its JSON text, a long one in RawParts as they arrive.
export class Channel<T> {
  readonly id: number;

  constructor(onMessage: (message: T) => void, options: { raw?: boolean } = {}) {
    this.id = current().openChannel((m) => onMessage(m as T), options.raw ?? false);
  }

  // Tells the backend to stop sending.
  drop() {
    current().dropChannel(this.id);
  }

  toJSON() {
    return { __channel__: this.id };
  }
}

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

export function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return current().listen(event, (payload) => handler({ event, payload: payload as T }));
}

// Sends an event to every window's listeners, this page included.
export function emit(event: string, payload?: unknown): Promise<void> {
  return current().invoke('plugin:event|emit', { event, payload: payload ?? null });
}
