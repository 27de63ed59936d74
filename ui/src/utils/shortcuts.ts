const BLOCKED_WITH_CTRL = new Set(['f', 'g', 'h', 'j', 'p', 'q', 'r', 'u']);

// Reload, find, print and history keys belong to a browser, not to this window.
export function blockBrowserShortcuts(e: KeyboardEvent) {
  const blocked =
    e.key === 'F5' ||
    e.key === 'F7' ||
    (e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) ||
    ((e.ctrlKey || e.metaKey) && BLOCKED_WITH_CTRL.has(e.key.toLowerCase()));
  if (blocked) e.preventDefault();
}
