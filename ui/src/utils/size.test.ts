import { describe, expect, it } from 'vitest';

import { parseTraffic } from './size';

describe('parseTraffic', () => {
  it.each<[number | undefined, [string, string]]>([
    [0, ['0.00', 'B']],
    [0.5, ['0.500', 'B']],
    [1, ['1.00', 'B']],
    [1023, ['1023', 'B']],
    [1024, ['1.00', 'KB']],
    [1536, ['1.50', 'KB']],
    [1000 * 1024, ['1000', 'KB']],
    [1023.9 * 1024, ['1024', 'KB']],
    [5_000_000, ['4.77', 'MB']],
    [2 ** 80, ['1.00', 'YB']],
    [2 ** 90, ['1024', 'YB']],
    [NaN, ['NaN', '']],
    [undefined, ['NaN', '']],
  ])('%s bytes', (bytes, expected) => expect(parseTraffic(bytes)).toEqual(expected));
});
