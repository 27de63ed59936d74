// The code editor cancels its own pending work (a hover, a link scan) when an editor or
// model is disposed, and some of those promises have no handler: their rejection is the
// editor's "Canceled" error, an expected end, not a fault of the page.
export function isEditorCancellation(reason: unknown): boolean {
  return reason instanceof Error && reason.name === 'Canceled' && reason.message === 'Canceled';
}
