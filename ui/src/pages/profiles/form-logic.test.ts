import { describe, expect, it, vi } from 'vitest';

import type { ProfilePatch } from '../../services/cmds';
import { defaultForm, FormError, saveProfileForm, shortIntervalWarning } from './form-logic';

function deps(failFirst = false) {
  let failed = !failFirst;
  const sent: { cmd: 'create' | 'patch'; uid?: string; item: ProfilePatch; fileData?: string | null }[] = [];
  const notices: string[] = [];
  const maybeFail = () => {
    if (!failed) {
      failed = true;
      throw { code: 'PROFILE_CREATE_FAILED', detail: 'timed out' };
    }
  };
  return {
    sent,
    notices,
    create: vi.fn(async (item: ProfilePatch, fileData: string | null) => {
      sent.push({ cmd: 'create', item, fileData });
      maybeFail();
    }),
    patch: vi.fn(async (uid: string, item: ProfilePatch) => {
      sent.push({ cmd: 'patch', uid, item });
      maybeFail();
    }),
    notice: (_t: string, key: string) => notices.push(key.split('.').pop()!),
  };
}

describe('profile form save', () => {
  it('names an unnamed profile after its type and turns number fields into numbers', async () => {
    const d = deps();
    const form = {
      ...defaultForm(),
      url: 'https://a.example/s',
      option: { ...defaultForm().option, timeout_seconds: '30' as never, update_interval: '' as never, user_agent: '' },
    };
    await saveProfileForm(form, 'new', null, 'x', d);
    expect(d.sent).toEqual([
      {
        cmd: 'create',
        item: {
          type: 'remote',
          name: 'remote file',
          desc: '',
          url: 'https://a.example/s',
          option: { with_proxy: false, self_proxy: false, allow_auto_update: true, timeout_seconds: 30 },
        },
        fileData: null,
      },
    ]);
  });

  it('creates a local profile from the chosen file without a url', async () => {
    const d = deps();
    await saveProfileForm({ ...defaultForm(), type: 'local', url: 'ignored' }, 'new', 'proxies: []\n', null, d);
    expect(d.sent[0].item).not.toHaveProperty('url');
    expect(d.sent[0].item.name).toBe('local file');
    expect(d.sent[0].fileData).toBe('proxies: []\n');
  });

  it.each([
    [{ ...defaultForm(), type: '' }, 'noType'],
    [{ ...defaultForm(), url: '' }, 'noUrl'],
    [{ ...defaultForm(), url: 'https://a.example/s' }, 'noUid'],
  ])('refuses %j before any command', async (form, reason) => {
    const d = deps();
    const err = await saveProfileForm(form, 'edit', null, null, d).catch((e) => e);
    expect(err).toBeInstanceOf(FormError);
    expect(err.message.endsWith(reason)).toBe(true);
    expect(d.sent).toEqual([]);
  });

  it('tells whether the edited profile is the current one', async () => {
    const form = { ...defaultForm(), uid: 'p1', type: 'local' };
    expect(await saveProfileForm(form, 'edit', null, 'p1', deps())).toBe(true);
    expect(await saveProfileForm(form, 'edit', null, 'p2', deps())).toBe(false);
    expect(await saveProfileForm({ ...form, uid: undefined }, 'new', null, undefined, deps())).toBe(false);
  });

  it('retries a new remote profile once through the core proxy and keeps that choice', async () => {
    const d = deps(true);
    await saveProfileForm(
      { ...defaultForm(), url: 'https://a.example/s', option: { with_proxy: true, self_proxy: false } },
      'new',
      null,
      null,
      d,
    );
    expect(d.sent.map((s) => [s.cmd, s.item.option?.with_proxy, s.item.option?.self_proxy])).toEqual([
      ['create', true, false],
      ['create', false, true],
    ]);
    expect(d.notices).toEqual(['retrying', 'retrySucceeded']);
  });

  it('puts the user proxy choice back after an edit retry without dropping the rest of the option', async () => {
    const d = deps(true);
    const option = {
      with_proxy: true,
      self_proxy: false,
      user_agent: 'tarnwick-test-agent',
      update_interval: 720,
      merge: 'm1',
      script: 's1',
      rules: 'r1',
      proxies: 'p1',
      groups: 'g1',
    };
    await saveProfileForm({ ...defaultForm(), uid: 'u1', url: 'https://a.example/s', option }, 'edit', null, null, d);
    expect(d.sent.map((s) => s.cmd)).toEqual(['patch', 'patch', 'patch']);
    expect(d.sent[1].item.option).toMatchObject({ with_proxy: false, self_proxy: true, merge: 'm1' });
    expect(d.sent[2]).toEqual({ cmd: 'patch', uid: 'u1', item: { option } });
  });

  it('reports the retry failure', async () => {
    const d = deps(true);
    d.create.mockImplementation(async () => {
      throw { detail: 'second' };
    });
    await expect(saveProfileForm({ ...defaultForm(), url: 'https://a.example/s' }, 'new', null, null, d)).rejects.toEqual({
      detail: 'second',
    });
  });
});

describe('update interval warning', () => {
  it.each([
    [60, true],
    ['60', true],
    [1439, true],
    [1440, false],
    [0, false],
    ['', false],
    [undefined, false],
    [-5, false],
    ['abc', false],
  ])('%j -> %s', (v, warn) => expect(shortIntervalWarning(v)).toBe(warn));
});
