import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', () => import('../../test/fake-shell'));

import * as shell from '../../test/fake-shell';
import { onFileDrop, openWebUrl } from './platform';

beforeEach(() => {
  shell.resetShell();
  shell.commands.set('plugin:opener|open_url', () => null);
});

describe('platform calls', () => {
  it('opens only http and https addresses', async () => {
    await openWebUrl('https://provider.example/home');
    for (const bad of ['mailto:a@b.example', 'file:///etc/passwd', 'javascript:alert(1)', 'not a url']) {
      await expect(openWebUrl(bad)).rejects.toThrow('Only HTTP and HTTPS URLs are allowed');
    }
    expect(shell.calls).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'https://provider.example/home' } }]);
  });

  it('hands over the paths of a drop and ignores hover events', async () => {
    const seen: string[][] = [];
    const stop = await onFileDrop((paths) => seen.push(paths));
    shell.fire('window://drag-drop', { type: 'over', paths: [] });
    shell.fire('window://drag-drop', { type: 'drop', paths: ['/tmp/a.yaml'] });
    await stop();
    shell.fire('window://drag-drop', { type: 'drop', paths: ['/tmp/b.yaml'] });
    expect(seen).toEqual([['/tmp/a.yaml']]);
  });
});
