const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

// Byte counts as [value, unit]; 1000 to 1023 of a unit stay in that unit.
export function parseTraffic(bytes: number | undefined | null): [string, string] {
  const n = Number(bytes);
  if (Number.isNaN(n) || bytes === undefined || bytes === null) return ['NaN', ''];
  if (n === 0) return ['0.00', 'B'];
  const index = n < 1 ? 0 : Math.min(8, Math.floor(Math.log2(n) / 10));
  const value = n / 1024 ** index;
  const text = value >= 999.5 ? value.toFixed(0) : value.toPrecision(3);
  return [text, UNITS[index]];
}
