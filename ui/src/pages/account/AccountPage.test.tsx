// @vitest-environment jsdom
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import { KEYS, TrialClient } from '../../services/trial';
import { renderPage, setUpPageTests } from '../../test/page';
import { AccountView } from './AccountPage';
import { quotaView } from './logic';

setUpPageTests();

const GiB = 1024 ** 3;
type Handler = (init: RequestInit) => { status: number; body: unknown };
let routes: Record<string, Handler>;
let imported: string[];
let sent: string[];

function makeClient(endpoints = ['https://svc.test']) {
  return new TrialClient({
    settings: () => ({ endpoints, keys: {}, site: 'https://maker.test' }),
    storage: () => localStorage,
    fetch: async (url, init) => {
      const path = url.replace('https://svc.test', '');
      sent.push(`${init.method} ${path}`);
      const r = routes[`${init.method} ${path}`];
      if (!r) return new Response('{}', { status: 404 });
      const { status, body } = r(init);
      return new Response(JSON.stringify(body), { status });
    },
    random: (n) => new Uint8Array(n),
    env: () => ({ userAgent: 'Linux', locale: 'en', tz: 'UTC', screen: '1x1' }),
    importUrl: async (url) => void imported.push(url),
  });
}
const text = (id: string) => screen.getByTestId(id).textContent;
const message = () => screen.queryByTestId('account-message')?.textContent ?? '';

beforeEach(() => {
  localStorage.clear();
  imported = [];
  sent = [];
  routes = {
    'GET /v1/quota': () => ({ status: 200, body: { used_bytes: GiB / 2, total_bytes: GiB, expires_at: '2027-01-31' } }),
    'GET /v1/checkin': () => ({ status: 200, body: { checked_today: false, streak: 2 } }),
  };
});

describe('account page', () => {
  it.each([
    [{ used_bytes: GiB / 2, total_bytes: GiB }, '0.50', '1.00', 50],
    [{ used_bytes: 3 * GiB, total_bytes: GiB }, '3.00', '1.00', 100],
    [{ total_bytes: 0 }, '0.00', '0.00', 0],
    [null, '0.00', '0.00', 0],
  ])('shows %o as %s of %s GB at %d percent', (q, used, total, percent) =>
    expect(quotaView(q)).toEqual({ used, total, percent }),
  );

  it('loads nothing without a token and says when no service is configured', async () => {
    renderPage(<AccountView client={makeClient([])} />, { appData: false });
    await screen.findByTestId('account-unconfigured');
    expect(text('account-traffic')).toBe('流量: 0.00 / 0.00 GB');
    expect(sent).toEqual([]);
  });

  it('loads the figures with a token; check-in messages follow the reply', async () => {
    localStorage.setItem(KEYS.token, 'tok');
    let reply: unknown = { ok: false };
    routes['POST /v1/checkin'] = () => ({ status: 200, body: reply });
    renderPage(<AccountView client={makeClient()} />, { appData: false });
    await waitFor(() => expect(text('account-traffic')).toBe('流量: 0.50 / 1.00 GB'));
    expect(text('account-expires')).toBe('到期: 2027-01-31');
    expect(screen.getByTestId('account-bar').getAttribute('aria-valuenow')).toBe('50');
    expect(text('account-checkin')).toBe('每日签到');

    fireEvent.click(screen.getByTestId('account-checkin'));
    await waitFor(() => expect(message()).toBe('无法签到'));
    reply = { ok: true, quota: { used_bytes: 0, total_bytes: 2 * GiB } };
    routes['GET /v1/checkin'] = () => ({ status: 200, body: { checked_today: true, streak: 3 } });
    routes['GET /v1/quota'] = () => ({ status: 200, body: { used_bytes: 0, total_bytes: 2 * GiB } });
    fireEvent.click(screen.getByTestId('account-checkin'));
    await waitFor(() => expect(message()).toBe('签到成功'));
    await waitFor(() => expect(text('account-checkin')).toBe('今日已签到(连击 3)'));
    expect((screen.getByTestId('account-checkin') as HTMLButtonElement).disabled).toBe(true);
    expect(text('account-traffic')).toBe('流量: 0.00 / 2.00 GB');
  });

  it('a failed registration shows its text; pasted links import, an empty one does nothing; binding shows the panel', async () => {
    routes['POST /v1/device/register'] = () => ({ status: 429, body: {} });
    renderPage(<AccountView client={makeClient()} />, { appData: false });
    fireEvent.click(screen.getByTestId('account-claim-trial'));
    await waitFor(() => expect(message()).toBe('今日该网络领取次数已达上限'));

    fireEvent.click(screen.getByTestId('account-import-link'));
    fireEvent.change(screen.getByTestId('account-link'), { target: { value: '   ' } });
    fireEvent.click(screen.getByTestId('account-import-link'));
    await waitFor(() => expect((screen.getByTestId('account-import-link') as HTMLButtonElement).disabled).toBe(false));
    expect(imported).toEqual([]);
    expect(message()).toBe('今日该网络领取次数已达上限');
    fireEvent.change(screen.getByTestId('account-link'), { target: { value: ' https://sub.test/p ' } });
    fireEvent.click(screen.getByTestId('account-import-link'));
    await waitFor(() => expect(message()).toBe('已导入粘贴的订阅'));
    expect(imported).toEqual(['https://sub.test/p']);

    localStorage.setItem(KEYS.token, 'tok');
    routes['POST /v1/account/claim'] = () => ({ status: 200, body: { panel_url: 'https://panel.test' } });
    fireEvent.change(screen.getByTestId('account-email'), { target: { value: ' me@x.test ' } });
    fireEvent.change(screen.getByTestId('account-password'), { target: { value: 'short' } });
    fireEvent.click(screen.getByTestId('account-bind'));
    await waitFor(() => expect(message()).toBe('绑定成功,可登录 https://panel.test'));
    expect((screen.getByTestId('account-password') as HTMLInputElement).type).toBe('password');
  });
});
