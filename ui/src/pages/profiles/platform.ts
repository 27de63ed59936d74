// Platform calls of the profiles page, all through the shell's plugin commands.
import { invoke, listen, type UnlistenFn } from '../../shell';

// Web addresses of a profile (its home page) open like every other web address.
export { openWebUrl } from '../../services/open-url';

export async function readClipboardText(): Promise<string> {
  try {
    return (await invoke<string>('plugin:clipboard-manager|read_text')) ?? '';
  } catch {
    return (await navigator.clipboard?.readText?.()) ?? '';
  }
}

export const readTextFile = (path: string) => invoke<string>('plugin:fs|read_text_file', { path });

// The main window's file drop: the shell sends the dropped paths.
export function onFileDrop(handler: (paths: string[]) => void): Promise<UnlistenFn> {
  return listen<{ type?: string; paths?: string[] }>('window://drag-drop', (e) => {
    if ((e.payload?.type ?? 'drop') === 'drop' && Array.isArray(e.payload?.paths)) handler(e.payload.paths);
  });
}
