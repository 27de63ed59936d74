// The connection to the backend: one WebSocket per page carrying command calls, channel
// messages and events, and one more for a worker of the page that takes a stream itself.
// The window's token comes in the start address once; it is kept in session storage so that
// a reload of any route can reconnect.

export interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  onclose: ((ev: CloseEvent) => void) | null;
  onerror: ((ev: Event) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;

const OPEN = 1;
const TOKEN_KEY = 'tarnwick.bridge.token';

interface Pending {
  cmd: string;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

// A message whose handling holds the page's thread this long is marked on the page's
// timeline (performance.measure), named by what it carried, so that a trace shows which
// answer, stream or event a long task came from.
const LONG_RECEIVE_MS = 8;

type Frame =
  | { t: 'reply'; id: number; ok: boolean; value?: unknown; error?: unknown }
  | { t: 'channel'; channel: number; message: unknown }
  | { t: 'event'; event: string; payload: unknown };

// Every channel message starts so; the message's own JSON follows, then the frame's brace.
const CHANNEL_HEAD = '{"t":"channel","channel":';
const MESSAGE_KEY = ',"message":';

// A raw channel's long message, handed on part by part as the parts arrive so that no thread
// holds it whole here: the texts of one message's parts, joined in order, are its JSON text.
export interface RawPart {
  part: string;
  at: 'first' | 'next' | 'last';
}

// The raw channel a frame's text starts a message for, and where that message's text starts.
function channelHead(text: string): { id: number; at: number } | null {
  if (!text.startsWith(CHANNEL_HEAD)) return null;
  const at = text.indexOf(MESSAGE_KEY, CHANNEL_HEAD.length);
  // A channel id has at most 16 digits.
  if (at < 0 || at > CHANNEL_HEAD.length + 16) return null;
  const digits = text.slice(CHANNEL_HEAD.length, at);
  if (!/^\d+$/.test(digits)) return null;
  return { id: Number(digits), at: at + MESSAGE_KEY.length };
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface LocationLike {
  host: string;
  href: string;
}

// Takes the token out of the address (so it does not stay visible or get bookmarked) and
// keeps it for reloads.
export function takeToken(
  location: LocationLike,
  storage: StorageLike | undefined,
  replaceUrl: (url: string) => void,
): string | null {
  const url = new URL(location.href);
  const fromUrl = url.searchParams.get('token');
  if (fromUrl) {
    try {
      storage?.setItem(TOKEN_KEY, fromUrl);
    } catch {
      // Without storage a reload needs the start address again; nothing else breaks.
    }
    url.searchParams.delete('token');
    replaceUrl(url.pathname + url.search + url.hash);
    return fromUrl;
  }
  try {
    return storage?.getItem(TOKEN_KEY) ?? null;
  } catch {
    return null;
  }
}

export class Transport {
  private socket: SocketLike | null = null;
  private opened: Promise<SocketLike> | null = null;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private channels = new Map<number, (message: unknown) => void>();
  // Channels that take their messages as JSON text, to decode them elsewhere.
  private rawChannels = new Set<number>();
  private eventHandlers = new Map<string, Set<(payload: unknown) => void>>();
  // The parts so far of a long message: the backend sends each but the last after a '+'.
  private parts: string[] = [];
  // The raw channel whose long message is arriving part by part.
  private streaming: number | null = null;
  // What the message being handled carried, for its timing mark.
  private carried = '';

  // `onClosed` hears of each connection that closes, once it has failed what it carried.
  constructor(
    private readonly url: string,
    private readonly factory: SocketFactory,
    private readonly onClosed: () => void = () => {},
  ) {}

  private connect(): Promise<SocketLike> {
    if (this.opened) return this.opened;
    this.opened = new Promise<SocketLike>((resolve, reject) => {
      const socket = this.factory(this.url);
      this.socket = socket;
      socket.onopen = () => resolve(socket);
      socket.onerror = () => reject(new Error('[shell] bridge connection failed'));
      socket.onmessage = (ev) => this.timed(ev.data);
      socket.onclose = () => this.lost(socket);
    });
    return this.opened;
  }

  private lost(socket: SocketLike) {
    if (this.socket !== socket) return;
    this.socket = null;
    this.opened = null;
    this.parts = [];
    this.streaming = null;
    const error = new Error('[shell] bridge connection closed');
    for (const p of this.pending.values()) p.reject(error);
    this.pending.clear();
    // The backend dropped every channel of the closed connection.
    this.channels.clear();
    this.rawChannels.clear();
    this.onClosed();
  }

  private timed(data: unknown) {
    const start = performance.now();
    this.carried = 'part';
    this.receive(data);
    const end = performance.now();
    if (end - start >= LONG_RECEIVE_MS) {
      const size = typeof data === 'string' ? data.length : 0;
      performance.measure(`bridge receive: ${this.carried} (${size} chars)`, { start, end });
    }
  }

  private receive(data: unknown) {
    if (typeof data !== 'string') return;
    if (data.startsWith('+')) {
      const part = data.slice(1);
      if (this.streaming !== null) {
        this.passPart(this.streaming, part, 'next');
        return;
      }
      const head = this.parts.length === 0 && this.rawChannels.size > 0 ? channelHead(part) : null;
      if (head && this.rawChannels.has(head.id)) {
        this.streaming = head.id;
        this.passPart(head.id, part.slice(head.at), 'first');
        return;
      }
      this.parts.push(part);
      return;
    }
    if (this.streaming !== null) {
      const id = this.streaming;
      this.streaming = null;
      // The frame's closing brace is not the message's.
      this.passPart(id, data.endsWith('}') ? data.slice(0, -1) : data, 'last');
      return;
    }
    let text = data;
    if (this.parts.length > 0) {
      this.parts.push(data);
      text = this.parts.join('');
      this.parts = [];
    }
    if (this.rawChannels.size > 0 && this.passRaw(text)) return;
    let frame: Frame;
    try {
      frame = JSON.parse(text) as Frame;
    } catch {
      return;
    }
    if (frame.t === 'reply') {
      const p = this.pending.get(frame.id);
      if (!p) return;
      this.carried = `reply to ${p.cmd}`;
      this.pending.delete(frame.id);
      if (frame.ok) p.resolve(frame.value ?? null);
      else p.reject(frame.error);
    } else if (frame.t === 'channel') {
      this.carried = `channel ${frame.channel}`;
      const message = this.rawChannels.has(frame.channel) ? JSON.stringify(frame.message) : frame.message;
      this.channels.get(frame.channel)?.(message);
    } else if (frame.t === 'event') {
      this.carried = `event ${frame.event}`;
      for (const h of this.eventHandlers.get(frame.event) ?? []) h(frame.payload);
    }
  }

  // A message for a raw channel goes on as the text between the frame's head and its closing
  // brace, never decoded here: its receiver may hand megabytes of it to another thread.
  private passRaw(text: string): boolean {
    if (!text.endsWith('}')) return false;
    const head = channelHead(text);
    if (!head || !this.rawChannels.has(head.id)) return false;
    this.carried = `channel ${head.id}`;
    this.channels.get(head.id)?.(text.slice(head.at, -1));
    return true;
  }

  // A channel dropped while its message arrives takes none of the rest.
  private passPart(id: number, part: string, at: RawPart['at']) {
    this.channels.get(id)?.({ part, at } satisfies RawPart);
  }

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const socket = await this.connect();
    const id = this.nextId++;
    const result = new Promise<T>((resolve, reject) => {
      this.pending.set(id, { cmd, resolve: resolve as (v: unknown) => void, reject });
    });
    socket.send(JSON.stringify({ t: 'invoke', id, cmd, args }));
    return result;
  }

  // A raw channel's receiver gets each message as its JSON text, or a long one as RawParts.
  openChannel(onMessage: (message: unknown) => void, raw = false): number {
    const id = this.nextId++;
    this.channels.set(id, onMessage);
    if (raw) this.rawChannels.add(id);
    return id;
  }

  dropChannel(id: number) {
    this.rawChannels.delete(id);
    if (!this.channels.delete(id)) return;
    if (this.socket && this.socket.readyState === OPEN) {
      this.socket.send(JSON.stringify({ t: 'drop', channel: id }));
    }
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
    let set = this.eventHandlers.get(event);
    const first = !set;
    if (!set) {
      set = new Set();
      this.eventHandlers.set(event, set);
    }
    set.add(handler);
    if (first) {
      try {
        await this.invoke('plugin:event|listen', { event });
      } catch (e) {
        set.delete(handler);
        if (set.size === 0) this.eventHandlers.delete(event);
        throw e;
      }
    }
    return async () => {
      const current = this.eventHandlers.get(event);
      if (!current || !current.delete(handler) || current.size > 0) return;
      this.eventHandlers.delete(event);
      await this.invoke('plugin:event|unlisten', { event });
    };
  }

  close() {
    this.socket?.close();
  }
}
