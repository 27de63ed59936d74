import { describe, expect, it } from 'vitest';

import { saveVerdict } from './save-verdict';

describe('saveVerdict', () => {
  it.each([
    [{ status: 'valid' }, 'saved'],
    [{ status: 'invalid', kind: 'yamlSyntax', message: 'bad' }, 'refused'],
    [{ status: 'skipped', reason: 'debounced' }, 'notSaved'],
    [{ status: 'skipped', reason: 'exiting' }, 'notSaved'],
    [{ status: 'busy' }, 'notSaved'],
    [null, 'refused'],
  ] as const)('%j is %s', (outcome, verdict) => {
    expect(saveVerdict(outcome)).toBe(verdict);
  });
});
