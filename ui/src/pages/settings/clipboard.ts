// The system clipboard through the desktop shell, which also serves the headless window.
import { invoke } from '../../shell';

export const writeClipboardText = (text: string) => invoke<void>('plugin:clipboard-manager|write_text', { text });
