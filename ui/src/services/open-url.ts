// Web addresses open in the user's own browser, never inside the window.
import { invoke } from '../shell';

export const SERVICE_PERMISSIONS_DOC_URL = 'https://docs.tarnwick.org/service/core-permissions-windows';

export async function openWebUrl(url: string): Promise<void> {
  let scheme = '';
  try {
    scheme = new URL(url).protocol;
  } catch {
    // Not an address at all: refused below like any other scheme.
  }
  if (scheme !== 'http:' && scheme !== 'https:') throw new Error('Only HTTP and HTTPS URLs are allowed');
  await invoke<void>('plugin:opener|open_url', { url });
}
