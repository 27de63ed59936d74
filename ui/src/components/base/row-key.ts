// The item-key function of a virtual list. The virtualizer rebuilds the position of every
// row whenever this function changes, so it changes with the rows and not on each render.
import { useCallback, useRef } from 'react';

export function useRowKey<R>(
  rows: readonly R[],
  keyOf: (row: R, index: number) => string | number,
): (index: number) => string | number {
  const latest = useRef(keyOf);
  latest.current = keyOf;
  return useCallback(
    (index: number) => {
      const row = rows[index];
      return row === undefined ? index : latest.current(row, index);
    },
    [rows],
  );
}
