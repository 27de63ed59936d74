import { describe, expect, it } from 'vitest';

import {
  ALWAYS_INCLUDED_ORIGINS,
  checkController,
  corsFormFrom,
  corsOrigins,
  DEFAULT_WEB_UI_LIST,
  templateParts,
  webUiAddress,
  WebUiError,
  webUiList,
} from './controller-logic';

describe('CORS', () => {
  it('opens without the always-included origins and with private access on by default', () => {
    let k = 0;
    const f = corsFormFrom(
      { 'external-controller-cors': { 'allow-origins': [` ${ALWAYS_INCLUDED_ORIGINS[0]} `, 'https://a.example'] } },
      () => k++,
    );
    expect(f.allowPrivateNetwork).toBe(true);
    expect(f.rows.map((r) => r.text)).toEqual(['https://a.example']);
    expect(corsFormFrom(undefined, () => k++)).toEqual({ allowPrivateNetwork: true, rows: [] });
  });

  it('saves a repeated always-included origin once at its first place and drops blank rows', () => {
    const rows = [
      { key: 1, text: 'https://b.example' },
      { key: 2, text: '   ' },
      { key: 3, text: ALWAYS_INCLUDED_ORIGINS[1] },
      { key: 4, text: 'https://b.example' },
    ];
    expect(corsOrigins(rows)).toEqual([
      'https://b.example',
      ALWAYS_INCLUDED_ORIGINS[1],
      ALWAYS_INCLUDED_ORIGINS[0],
      ALWAYS_INCLUDED_ORIGINS[2],
    ]);
  });
});

describe('web dashboards', () => {
  it('uses the defaults only when the key is missing', () => {
    expect(webUiList({})).toEqual(DEFAULT_WEB_UI_LIST);
    expect(webUiList({ web_ui_list: [] })).toEqual([]);
    expect(DEFAULT_WEB_UI_LIST.every((t) => t.includes('%port') && t.includes('%secret'))).toBe(true);
  });

  it('draws placeholders as parts of their own', () => {
    expect(templateParts('http://%host:%port/x')).toEqual([
      { text: 'http://', placeholder: false },
      { text: '%host', placeholder: true },
      { text: ':', placeholder: false },
      { text: '%port', placeholder: true },
      { text: '/x', placeholder: false },
    ]);
  });

  it.each([
    ['a template without port or secret needs no core', ' http://%host/ui ', undefined, 'http://127.0.0.1/ui'],
    ['an empty template', '', undefined, null],
    ['a colon-port server', 'http://%host:%port', { server: ':9090' }, 'http://127.0.0.1:9090'],
    ['a server ending with a colon', 'http://%host:%port', { server: '127.0.0.1:' }, 'http://127.0.0.1:9097'],
    ['a secret to encode', 'http://x/?s=%secret', { server: 'h:1', secret: 'a&b#c d' }, 'http://x/?s=a%26b%23c%20d'],
    ['a missing secret', 'http://x/?s=%secret', { server: 'h:1' }, 'http://x/?s='],
  ])('opens %s', (_n, template, info, expected) => expect(webUiAddress(template, info)).toBe(expected));

  it('fails without core info or with a server without a colon', () => {
    expect(() => webUiAddress('http://%host:%port', null)).toThrow(WebUiError);
    try {
      webUiAddress('http://%host:%port', { server: 'nocolon' });
      expect.unreachable();
    } catch (e) {
      expect(e).toMatchObject({ key: 'settings.modals.webUI.messages.invalidServer', params: { server: 'nocolon' } });
    }
  });
});

describe('external controller', () => {
  it.each([
    [false, '', '', 'ok'],
    [true, ' ', 'x', 'emptyAddress'],
    [true, '127.0.0.1:9090', '  ', 'emptySecret'],
    [true, '127.0.0.1:9090', 's', 'ok'],
  ])('enabled %s, address %j, secret %j: %s', (on, addr, secret, out) => expect(checkController(on, addr, secret)).toBe(out));
});
