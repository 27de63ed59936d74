import { describe, expect, it } from 'vitest';

import type { TrafficPoint } from '../../streams/traffic-sampler';
import { drawGraph, hoverIndex, nextRange, timeLabelIndices, valueLabel, valueLabels, valueRange, yOf } from './graph';

// A canvas that records what is drawn: texts with their alignment, and the path calls.
function recorder() {
  const texts: { text: string; x: number; y: number; align: string }[] = [];
  const ops: string[] = [];
  const ctx = {
    globalAlpha: 1,
    lineWidth: 1,
    strokeStyle: '' as unknown,
    fillStyle: '' as unknown,
    font: '',
    textAlign: 'start' as CanvasTextAlign,
    textBaseline: 'alphabetic' as CanvasTextBaseline,
    lineCap: 'butt' as CanvasLineCap,
    lineJoin: 'miter' as CanvasLineJoin,
    clearRect: () => ops.push('clear'),
    save: () => {},
    restore: () => {},
    beginPath: () => {},
    closePath: () => {},
    moveTo: () => {},
    lineTo: () => ops.push('line'),
    quadraticCurveTo: () => ops.push('curve'),
    stroke: () => ops.push(`stroke ${String(ctx.strokeStyle)}`),
    fill: () => ops.push('fill'),
    fillRect: () => {},
    setTransform: () => {},
    measureText: (t: string) => ({ width: t.length * 5 }) as TextMetrics,
    fillText: (text: string, x: number, y: number) => texts.push({ text, x, y, align: ctx.textAlign }),
    createLinearGradient: () => ({ addColorStop: () => {} }) as unknown as CanvasGradient,
  };
  return { ctx, texts, ops };
}

const colours = { up: '#aa00aa', down: '#0000aa', grid: '#ccc', label: '#666', labelBg: '#fff' };
const pts = (values: [number, number][], start = Date.UTC(2026, 0, 1, 10, 0, 0)): TrafficPoint[] =>
  values.map(([up, down], i) => ({ up, down, timestamp: start + i * 1000 }));

describe('value range and labels', () => {
  it.each([
    ['no points', [], 1024, 0],
    ['all zero', [[0, 0]], 1024, 0],
    [
      'both constant at 2048',
      [
        [2048, 2048],
        [2048, 2048],
      ],
      2457.6,
      0,
    ],
    [
      'upload 2048, download 0',
      [
        [2048, 0],
        [2048, 0],
      ],
      2252.8,
      0,
    ],
    [
      'a spread',
      [
        [1000, 2000],
        [1500, 3000],
      ],
      3200,
      800,
    ],
  ] as [string, [number, number][], number, number][])('%s', (_, values, top, bottom) => {
    const r = valueRange(pts(values));
    expect(r.top).toBeCloseTo(top, 6);
    expect(r.bottom).toBeCloseTo(bottom, 6);
  });

  it.each([
    [0, '0'],
    [512, '512B'],
    [1023.4, '1023B'],
    [1024, '1KB'],
    [2457.6, '2KB'],
    [1_048_576, '1.0MB'],
    [5_500_000, '5.2MB'],
  ])('%d reads %s', (v, text) => expect(valueLabel(v)).toBe(text));

  // Values of 1 and 2 bytes give the range 0.9 to 2.1: rounded, the middle and top both read 2B.
  it.each([
    ['a wide range keeps whole units', [0, 1228.8, 2457.6], ['0', '1KB', '2KB']],
    ['close bytes get a decimal', [0.9, 1.5, 2.1], ['0.9B', '1.5B', '2.1B']],
    ['close kilobytes get a decimal', [1945.6, 2048, 2150.4], ['1.9KB', '2.0KB', '2.1KB']],
    ['close megabytes get a second decimal', [2_097_152, 2_149_580.8, 2_202_009.6], ['2.00MB', '2.05MB', '2.10MB']],
    ['a repeat left after two decimals is left out', [1000, 1000.001, 1000.002], ['1000.00B', '', '']],
  ])('axis labels: %s', (_, values, texts) => expect(valueLabels(values)).toEqual(texts));

  it('places values inside the band, the bottom value on its lower edge', () => {
    const r = { top: 2000, bottom: 0 };
    expect(yOf(0, 130, r)).toBe(93);
    expect(yOf(2000, 130, r)).toBe(26);
    expect(yOf(5, 130, { top: 5, bottom: 5 })).toBe(93);
  });
});

describe('drawing', () => {
  const size = { width: 500, height: 130 };
  it('draws labels and grid without series for no points and for one point', () => {
    const cases: [[number, number][], string[]][] = [
      [[], ['0', '512B', '1KB']],
      [[[0, 0]], ['0', '512B', '1KB']],
      [[[10, 20]], ['9B', '15B', '21B']],
    ];
    for (const [values, labels] of cases) {
      const { ctx, texts, ops } = recorder();
      drawGraph(ctx, size, pts(values), 10, 'smooth', colours);
      expect(texts.slice(0, 3).map((t) => t.text)).toEqual(labels);
      expect(ops).not.toContain('curve');
      expect(ops.filter((o) => o.startsWith('stroke'))).toEqual([
        `stroke ${colours.grid}`,
        `stroke ${colours.grid}`,
        `stroke ${colours.grid}`,
      ]);
    }
  });

  it('draws the download series under the upload series, filled only in smooth style', () => {
    const values: [number, number][] = [
      [100, 200],
      [300, 400],
      [200, 100],
    ];
    const smooth = recorder();
    drawGraph(smooth.ctx, size, pts(values), 10, 'smooth', colours);
    const strokes = smooth.ops.filter((o) => o === `stroke ${colours.down}` || o === `stroke ${colours.up}`);
    expect(strokes).toEqual([`stroke ${colours.down}`, `stroke ${colours.up}`]);
    expect(smooth.ops.filter((o) => o === 'fill')).toHaveLength(2);
    expect(smooth.ops.filter((o) => o === 'curve')).toHaveLength(4);

    const linear = recorder();
    drawGraph(linear.ctx, size, pts(values), 10, 'linear', colours);
    expect(linear.ops).not.toContain('fill');
    expect(linear.ops).not.toContain('curve');
  });

  it('writes time labels left, centred and right along the bottom', () => {
    const { ctx, texts } = recorder();
    drawGraph(ctx, size, pts(Array.from({ length: 60 }, () => [1, 1] as [number, number])), 1, 'linear', colours);
    const times = texts.filter((t) => /^\d\d:\d\d$/.test(t.text));
    expect(times[0].align).toBe('left');
    expect(times[times.length - 1].align).toBe('right');
    expect(times.slice(1, -1).every((t) => t.align === 'center')).toBe(true);
    expect(times.length).toBeLessThanOrEqual(6);
    expect(times.every((t) => t.y === 130 - 32 + 14)).toBe(true);
  });
});

describe('time label positions', () => {
  it.each([
    [0, 10, 449, []],
    [1, 10, 449, [0]],
    [2, 10, 449, [0, 1]],
    [60, 1, 449, [0, 12, 24, 36, 59]],
    [600, 10, 449, [0, 85, 170, 255, 340, 425, 510, 599]],
  ])('%d points over %d minutes', (n, range, width, expected) => expect(timeLabelIndices(n, range, width)).toEqual(expected));
});

describe('interaction', () => {
  it('cycles the range 10, 1, 5, 10', () => {
    expect([nextRange(10), nextRange(1), nextRange(5)]).toEqual([1, 5, 10]);
  });
  it('picks the point under the pointer, clamped to the plot', () => {
    expect(hoverIndex(35, 500, 11)).toBe(0);
    expect(hoverIndex(0, 500, 11)).toBe(0);
    expect(hoverIndex(35 + 449 / 2, 500, 11)).toBe(5);
    expect(hoverIndex(499, 500, 11)).toBe(10);
    expect(hoverIndex(100, 500, 0)).toBe(-1);
  });
});
