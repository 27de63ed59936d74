import { describe, expect, it } from 'vitest';

import { type RawPart, type SocketLike, takeToken, Transport } from './transport';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.readyState = 3;
    this.onclose?.({} as CloseEvent);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({} as Event);
  }
  deliver(frame: unknown) {
    this.onmessage?.({ data: JSON.stringify(frame) } as MessageEvent);
  }
  deliverText(data: string) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

function setup() {
  const sockets: FakeSocket[] = [];
  const t = new Transport('ws://h/ipc?token=t', (url) => {
    const s = new FakeSocket(url);
    sockets.push(s);
    queueMicrotask(() => s.open());
    return s;
  });
  return { t, sockets };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('Transport', () => {
  it('matches replies to calls by id, failures reject with the error value', async () => {
    const { t, sockets } = setup();
    const a = t.invoke('get_profiles');
    const b = t.invoke('patch_profile', { index: 'u1', profile: { name: 'x' } });
    await flush();
    const [s] = sockets;
    expect(s.url).toBe('ws://h/ipc?token=t');
    expect(s.sent.map((f) => f.cmd)).toEqual(['get_profiles', 'patch_profile']);
    expect(s.sent[1].args).toEqual({ index: 'u1', profile: { name: 'x' } });
    s.deliver({ t: 'reply', id: s.sent[1].id, ok: false, error: { code: 'PROFILE_UPDATE_FAILED', detail: 'd' } });
    s.deliver({ t: 'reply', id: s.sent[0].id, ok: true, value: { current: 'u1', items: [] } });
    await expect(a).resolves.toEqual({ current: 'u1', items: [] });
    await expect(b).rejects.toEqual({ code: 'PROFILE_UPDATE_FAILED', detail: 'd' });
  });

  it('delivers channel messages until the channel is dropped', async () => {
    const { t, sockets } = setup();
    const got: unknown[] = [];
    const id = t.openChannel((m) => got.push(m));
    void t.invoke('ws_traffic', { onMessage: { __channel__: id } });
    await flush();
    const [s] = sockets;
    s.deliver({ t: 'channel', channel: id, message: { up: 1 } });
    s.deliver({ t: 'channel', channel: id + 100, message: 'other' });
    t.dropChannel(id);
    t.dropChannel(id);
    s.deliver({ t: 'channel', channel: id, message: { up: 2 } });
    expect(got).toEqual([{ up: 1 }]);
    expect(s.sent.filter((f) => f.t === 'drop')).toEqual([{ t: 'drop', channel: id }]);
  });

  it('puts a long message sent in parts back together before reading it', async () => {
    const { t, sockets } = setup();
    const got: unknown[] = [];
    const id = t.openChannel((m) => got.push(m));
    void t.invoke('ws_connections', { onMessage: { __channel__: id } });
    await flush();
    const [s] = sockets;
    const message = {
      connections: Array.from({ length: 50 }, (_, i) => ({ host: `h${i}.例え.jp`, chains: ['€', '😀'] })),
    };
    const text = JSON.stringify({ t: 'channel', channel: id, message });
    // Cuts next to and between the characters outside ASCII, as the backend's may fall.
    const cuts = [1, 37, text.indexOf('例') + 1, text.indexOf('😀'), text.indexOf('😀') + 2, text.length - 1];
    let from = 0;
    for (const cut of cuts) {
      s.deliverText(`+${text.slice(from, cut)}`);
      from = cut;
    }
    expect(got).toEqual([]);
    s.deliverText(text.slice(from));
    // A whole message after the parts is read as it is.
    s.deliver({ t: 'channel', channel: id, message: { small: '+1' } });
    expect(got).toEqual([message, { small: '+1' }]);
  });

  it('hands a raw channel its messages as the JSON text the backend framed, a long one part by part', async () => {
    const { t, sockets } = setup();
    const raw: unknown[] = [];
    const decoded: unknown[] = [];
    const id = t.openChannel((m) => raw.push(m), true);
    const other = t.openChannel((m) => decoded.push(m));
    void t.invoke('ws_connections', { onMessage: { __channel__: id } });
    await flush();
    const [s] = sockets;
    const frame = (channel: number, message: string) => `{"t":"channel","channel":${channel},"message":${message}}`;
    // Spacing the backend kept shows the text was never decoded and written again.
    const big = `{"connections": [${Array.from({ length: 40 }, (_, i) => `{"id":"c${i}","host":"例${i}"}`).join(', ')}]}`;
    const text = frame(id, big);
    // Each part goes on as it arrives, before the message is whole.
    s.deliverText(`+${text.slice(0, 60)}`);
    s.deliverText(`+${text.slice(60, 400)}`);
    expect(raw).toEqual([
      { part: text.slice(text.indexOf('"message":') + 10, 60), at: 'first' },
      { part: text.slice(60, 400), at: 'next' },
    ]);
    s.deliverText(text.slice(400));
    const parts = raw.splice(0) as RawPart[];
    expect(parts.map((p) => p.at)).toEqual(['first', 'next', 'last']);
    expect(parts.map((p) => p.part).join('')).toBe(big);
    s.deliverText(frame(id, '"Websocket error: reset"'));
    s.deliverText(frame(other, '{"up": 1}'));
    // Another key order misses the quick path and still arrives as text.
    s.deliverText(`{"channel":${id},"t":"channel","message":{"b":2}}`);
    t.dropChannel(id);
    s.deliverText(frame(id, '{"late":1}'));
    expect(raw).toEqual(['"Websocket error: reset"', '{"b":2}']);
    expect(decoded).toEqual([{ up: 1 }]);
  });

  it.each([
    ['the raw channel is dropped while its message arrives', 'drop'],
    ['the connection is lost while a raw message arrives', 'lose'],
  ])('when %s, the rest of that message reaches no one and the next is read whole', async (_, how) => {
    const { t, sockets } = setup();
    const raw: unknown[] = [];
    const decoded: unknown[] = [];
    const id = t.openChannel((m) => raw.push(m), true);
    void t.invoke('ws_connections', { onMessage: { __channel__: id } }).catch(() => {});
    await flush();
    const frame = `{"t":"channel","channel":${id},"message":{"connections":[1,2,3]}}`;
    sockets[0].deliverText(`+${frame.slice(0, 50)}`);
    expect(raw).toHaveLength(1);
    let s = sockets[0];
    let other: number;
    if (how === 'drop') {
      t.dropChannel(id);
      s.deliverText(frame.slice(50));
      other = t.openChannel((m) => decoded.push(m));
    } else {
      s.close();
      other = t.openChannel((m) => decoded.push(m));
      void t.invoke('get_version');
      s = sockets[1];
    }
    // A message for a decoded channel right after: neither part of the cut one nor raw.
    const next = `{"t":"channel","channel":${other},"message":{"up":1}}`;
    s.deliverText(`+${next.slice(0, 30)}`);
    s.deliverText(next.slice(30));
    expect(raw).toHaveLength(1);
    expect(decoded).toEqual([{ up: 1 }]);
  });

  it('drops the parts of a message cut off by a lost connection', async () => {
    const { t, sockets } = setup();
    const got: unknown[] = [];
    const id = t.openChannel((m) => got.push(m));
    const call = t.invoke('ws_connections', { onMessage: { __channel__: id } });
    await flush();
    sockets[0].deliverText('+{"t":"channel","channel":');
    sockets[0].close();
    await expect(call).rejects.toThrow('closed');
    const again = t.invoke('get_version');
    await flush();
    const s = sockets[1];
    s.deliver({ t: 'reply', id: s.sent[0].id, ok: true, value: 'v1' });
    await expect(again).resolves.toBe('v1');
  });

  it('asks the backend once per event name and stops when the last handler goes', async () => {
    const { t, sockets } = setup();
    const seen: string[] = [];
    const first = t.listen('profile-changed', (p) => seen.push(`a:${p}`));
    await flush();
    const [s] = sockets;
    s.deliver({ t: 'reply', id: s.sent[0].id, ok: true, value: null });
    const unA = await first;
    const unB = await t.listen('profile-changed', (p) => seen.push(`b:${p}`));
    expect(s.sent.filter((f) => f.cmd === 'plugin:event|listen')).toHaveLength(1);

    s.deliver({ t: 'event', event: 'profile-changed', payload: 'u1' });
    expect(seen).toEqual(['a:u1', 'b:u1']);

    await unA();
    expect(s.sent.some((f) => f.cmd === 'plugin:event|unlisten')).toBe(false);
    const last = unB();
    await flush();
    const un = s.sent.find((f) => f.cmd === 'plugin:event|unlisten');
    expect(un?.args).toEqual({ event: 'profile-changed' });
    s.deliver({ t: 'reply', id: un?.id, ok: true, value: null });
    await last;
    s.deliver({ t: 'event', event: 'profile-changed', payload: 'u2' });
    expect(seen).toEqual(['a:u1', 'b:u1']);
  });

  it('rejects pending calls when the connection closes and reconnects on the next call', async () => {
    const { t, sockets } = setup();
    const pending = t.invoke('get_profiles');
    await flush();
    sockets[0].close();
    await expect(pending).rejects.toThrow('closed');
    const next = t.invoke('get_profiles');
    await flush();
    expect(sockets).toHaveLength(2);
    sockets[1].deliver({ t: 'reply', id: sockets[1].sent[0].id, ok: true, value: 1 });
    await expect(next).resolves.toBe(1);
  });
});

describe('takeToken', () => {
  function memoryStorage() {
    const m = new Map<string, string>();
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
  }

  it('moves the token from the address into session storage', () => {
    const storage = memoryStorage();
    let replaced: string | null = null;
    const token = takeToken({ host: 'h', href: 'http://h/?token=abc&x=1#top' }, storage, (u) => (replaced = u));
    expect(token).toBe('abc');
    expect(replaced).toBe('/?x=1#top');
    // A reload on another route finds it again.
    expect(takeToken({ host: 'h', href: 'http://h/proxies' }, storage, () => {})).toBe('abc');
  });

  it('gives nothing when neither the address nor storage has one', () => {
    expect(takeToken({ host: 'h', href: 'http://h/' }, memoryStorage(), () => {})).toBeNull();
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
    };
    expect(takeToken({ host: 'h', href: 'http://h/' }, broken, () => {})).toBeNull();
  });
});
