import { beforeEach, describe, expect, expectTypeOf, it, vi } from 'vitest';

vi.mock('../shell', () => import('../test/fake-shell'));

import * as shell from '../test/fake-shell';
import type { ProxyViewV1 } from './cmds';
import { call, CoreStream, getAutoProxy, type StreamMessage, getProxyView, parseCoreLogLines, patchPelmarConfig } from './cmds';

beforeEach(() => {
  shell.resetShell();
  CoreStream.instances.clear();
});

describe('command client', () => {
  it('sends the command name and camelCase argument record unchanged', async () => {
    shell.commands.set('patch_pelmar_config', () => null);
    await patchPelmarConfig({ menu_order: ['/logs'] });
    expect(shell.calls).toEqual([{ cmd: 'patch_pelmar_config', args: { payload: { menu_order: ['/logs'] } } }]);
  });

  it('sends a typed call under its wire keys, and leaves out what may be left out', async () => {
    shell.commands.set('create_profile', () => null);
    await call('create_profile', { item: { type: 'local' } });
    await call('create_profile', { item: {}, fileData: 'a: 1' });
    expect(shell.calls).toEqual([
      { cmd: 'create_profile', args: { item: { type: 'local' } } },
      { cmd: 'create_profile', args: { item: {}, fileData: 'a: 1' } },
    ]);
  });

  // Checked by the tests' type check: a call that no longer fits the registry fails there.
  it('types every call from the registry', () => {
    const calls = () => {
      // @ts-expect-error the argument is named "index"
      void call('view_profile', { uid: 'x' });
      // @ts-expect-error the argument is required
      void call('view_profile');
      // @ts-expect-error the registry has no such command
      void call('no_such_command');
      // @ts-expect-error a transport is tcp or udp
      void call('probe_listener', { request: { address: ':1', transports: ['quic'] } });
      return [call('get_app_dir'), call('cancel_update_download'), call('get_ruruv_mode'), call('get_proxy_view')] as const;
    };
    expectTypeOf(calls).returns.toEqualTypeOf<
      readonly [Promise<string>, Promise<void>, Promise<string | null>, Promise<ProxyViewV1>]
    >();
  });

  it('rejects a proxy view of another schema version', async () => {
    shell.commands.set('get_proxy_view', () => ({ schemaVersion: 2 }));
    await expect(getProxyView()).rejects.toThrow('Unsupported proxy view schema: 2');
    shell.commands.set('get_proxy_view', () => ({ schemaVersion: 1, groups: [] }));
    await expect(getProxyView()).resolves.toEqual({ schemaVersion: 1, groups: [] });
  });

  it('turns a failed auto-proxy read into the disabled record', async () => {
    await expect(getAutoProxy()).resolves.toEqual({ enable: false, url: '' });
  });

  it('parses core log lines in both forms and drops short lines', () => {
    const when = new Date(2026, 2, 4, 5, 6, 7);
    const lines = [
      `time="${when.toISOString()}" level=warning msg="dial tcp: i/o timeout"`,
      'INFO  [TCP]   127.0.0.1:5000 --> example.com:443 match Match using DIRECT',
      'two words',
      'one',
    ];
    expect(parseCoreLogLines(lines)).toEqual([
      { time: '03-04 05:06:07', type: 'warning', payload: 'dial tcp: i/o timeout' },
      { time: 'INFO', type: '[TCP]', payload: '127.0.0.1:5000 --> example.com:443 match Match using DIRECT' },
    ]);
  });

  it('reads every line of a chunk of the core output', () => {
    const when = new Date(2026, 2, 4, 5, 6, 7).toISOString();
    const chunk = [
      `time="${when}" level=info msg="Start initial configuration in progress"`,
      `time="${when}" level=info msg="Mixed(http+socks) proxy listening at: 127.0.0.1:7897"`,
      'short',
      `time="${when}" level=info msg="RESTful API listening at: 127.0.0.1:9097"`,
      '',
    ].join('\n');
    expect(parseCoreLogLines([chunk, `time="${when}" level=warning msg="one"\r\nINFO [TCP] two\r\n`])).toEqual([
      { time: '03-04 05:06:07', type: 'info', payload: 'Start initial configuration in progress' },
      { time: '03-04 05:06:07', type: 'info', payload: 'Mixed(http+socks) proxy listening at: 127.0.0.1:7897' },
      { time: '03-04 05:06:07', type: 'info', payload: 'RESTful API listening at: 127.0.0.1:9097' },
      { time: '03-04 05:06:07', type: 'warning', payload: 'one' },
      { time: 'INFO', type: '[TCP]', payload: 'two' },
    ]);
  });
});

// A stream is answered with its id, a UUID's text.
const STREAM_ID = '6f1c2a9e-2b7d-4c1e-9a3f-0d5b8e7c4a21';

describe('CoreStream', () => {
  it('normalises messages, closes once, and cleanupAll always clears the plugin', async () => {
    shell.commands.set('plugin:mihomo|ws_traffic', () => STREAM_ID);
    shell.commands.set('plugin:mihomo|ws_disconnect', () => null);
    shell.commands.set('plugin:mihomo|clear_all_ws_connections', () => null);
    const s = await CoreStream.connect_traffic();
    const got: StreamMessage[] = [];
    s.addListener((m) => got.push(m));
    const channel = (shell.calls[0].args.onMessage as { id: number }).id;
    shell.sendToChannel(channel, '{"up":1}');
    shell.sendToChannel(channel, { type: 'Text', data: 'x' });
    const decoded = { up: 2 };
    shell.sendToChannel(channel, decoded);
    expect(got.map((m) => ({ type: m.type, data: m.data }))).toEqual([
      { type: 'Text', data: '{"up":1}' },
      { type: 'Text', data: 'x' },
      { type: 'Text', data: '{"up":2}' },
    ]);
    // A decoded message keeps the very value, so a reader that wants it decodes nothing again.
    expect(got.map((m) => m.value)).toEqual([undefined, undefined, decoded]);
    expect(got[2].value).toBe(decoded);
    await s.close();
    await s.close();
    expect(shell.calls.filter((c) => c.cmd === 'plugin:mihomo|ws_disconnect')).toEqual([
      { cmd: 'plugin:mihomo|ws_disconnect', args: { id: STREAM_ID, forceTimeout: 1000 } },
    ]);
    expect(CoreStream.get_all_instances()).toEqual([]);
    shell.calls.length = 0;
    await CoreStream.cleanupAll();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:mihomo|clear_all_ws_connections']);
  });

  it("a fresh page's streams open only once its drop of the old ones is answered", async () => {
    let answer: (v: null) => void = () => {};
    shell.commands.set('plugin:mihomo|clear_all_ws_connections', () => new Promise<null>((r) => (answer = r)));
    shell.commands.set('plugin:mihomo|ws_memory', () => 7);
    shell.calls.length = 0;
    const cleanup = CoreStream.cleanupAll();
    const opened = CoreStream.connect_memory();
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toContain('plugin:mihomo|clear_all_ws_connections'));
    answer(null);
    await cleanup;
    const s = await opened;
    // Sent before the answer, the drop would take the new stream with the old ones.
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:mihomo|clear_all_ws_connections', 'plugin:mihomo|ws_memory']);
    await s.close();
  });

  it('a failed open rejects and leaves no handle or channel behind', async () => {
    const before = shell.openChannelIds().length;
    await expect(CoreStream.connect_logs('DEBUG')).rejects.toMatchObject({ code: 'UNKNOWN_COMMAND' });
    expect(shell.calls[0].args.level).toBe('DEBUG');
    expect(CoreStream.get_all_instances()).toEqual([]);
    expect(shell.openChannelIds().length).toBe(before);
  });
});
