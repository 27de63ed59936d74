// The traffic graph's geometry and drawing, apart from React so it can be checked on a
// recording canvas.
import type { TrafficPoint } from '../../streams/traffic-sampler';

export const MARGIN = { top: 16, right: 16, bottom: 32, left: 35 };
export const STALE_MS = 2500;
export const TAKE_OVER_MS = 50;
export const RANGES = [1, 5, 10] as const;

export function nextRange(r: number): number {
  return r === 1 ? 5 : r === 5 ? 10 : 1;
}

export function valueRange(points: TrafficPoint[]): { top: number; bottom: number } {
  let max = -Infinity;
  let min = Infinity;
  for (const p of points) {
    max = Math.max(max, p.up, p.down);
    min = Math.min(min, p.up, p.down);
  }
  if (points.length === 0 || max === 0) return { top: 1024, bottom: 0 };
  if (max === min) return { top: 1.2 * max, bottom: 0 };
  const pad = 0.1 * (max - min);
  return { top: max + pad, bottom: Math.max(0, min - pad) };
}

export function band(height: number) {
  return { y0: MARGIN.top + 10, y1: height - MARGIN.bottom - 5 };
}

export function yOf(v: number, height: number, r: { top: number; bottom: number }): number {
  const { y0, y1 } = band(height);
  if (r.top === r.bottom) return y1;
  return y1 - ((v - r.bottom) / (r.top - r.bottom)) * (y1 - y0);
}

// `extra` decimals beyond the usual ones (none for B and KB, one for MB).
export function valueLabel(v: number, extra = 0): string {
  if (v === 0) return '0';
  const fixed = (n: number, digits: number) => (digits === 0 ? String(Math.round(n)) : n.toFixed(digits));
  if (v < 1024) return `${fixed(v, extra)}B`;
  if (v < 1_048_576) return `${fixed(v / 1024, extra)}KB`;
  return `${(v / 1_048_576).toFixed(1 + extra)}MB`;
}

// The axis labels of the bottom, middle and top values. A narrow range would round two of
// them to the same text: they get decimals until they differ, and a label that still repeats
// the one below it is left out (empty text).
export function valueLabels(values: readonly number[]): string[] {
  let texts = values.map((v) => valueLabel(v));
  for (let extra = 1; extra <= 2 && new Set(texts).size < texts.length; extra++) texts = values.map((v) => valueLabel(v, extra));
  return texts.map((t, i) => (i > 0 && texts.slice(0, i).includes(t) ? '' : t));
}

const TIME_RULES: Record<number, { max: number; format: 'mm:ss' | 'HH:mm'; distance: number }> = {
  1: { max: 6, format: 'mm:ss', distance: 35 },
  5: { max: 6, format: 'HH:mm', distance: 38 },
  10: { max: 8, format: 'HH:mm', distance: 40 },
};

export function timeLabelIndices(n: number, range: number, width: number): number[] {
  if (n === 0) return [];
  const rule = TIME_RULES[range] ?? TIME_RULES[10];
  const count = Math.min(rule.max, n);
  const base = Math.max(1, Math.floor(n / Math.max(1, count - 1)));
  const step = Math.max(base, Math.ceil((n * rule.distance) / Math.max(1, width)));
  const out = [0];
  for (let i = step; i < n - step; i += step) out.push(i);
  const last = n - 1;
  if (n > 1) {
    const lastX = (last / (n - 1)) * width;
    const prevX = (out[out.length - 1] / (n - 1)) * width;
    if (lastX - prevX >= rule.distance) out.push(last);
  }
  return out;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function timeText(ts: number, format: 'mm:ss' | 'HH:mm' | 'HH:mm:ss'): string {
  const d = new Date(ts);
  if (format === 'mm:ss') return `${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
  if (format === 'HH:mm') return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

export interface GraphColours {
  up: string;
  down: string;
  grid: string;
  label: string;
  labelBg: string;
}

type Ctx = Pick<
  CanvasRenderingContext2D,
  | 'clearRect'
  | 'save'
  | 'restore'
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'quadraticCurveTo'
  | 'stroke'
  | 'fill'
  | 'closePath'
  | 'fillText'
  | 'fillRect'
  | 'measureText'
  | 'createLinearGradient'
  | 'setTransform'
> & {
  globalAlpha: number;
  lineWidth: number;
  strokeStyle: unknown;
  fillStyle: unknown;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  lineCap: CanvasLineCap;
  lineJoin: CanvasLineJoin;
};

export function drawGraph(
  ctx: Ctx,
  size: { width: number; height: number },
  points: TrafficPoint[],
  range: number,
  style: 'smooth' | 'linear',
  colours: GraphColours,
) {
  const { width, height } = size;
  ctx.clearRect(0, 0, width, height);
  const plotW = width - MARGIN.left - MARGIN.right;
  const plotBottom = height - MARGIN.bottom;
  const r = valueRange(points);
  const { y0, y1 } = band(height);

  // Value labels with their background boxes and the two guide lines.
  ctx.save();
  ctx.font = '8px system-ui, sans-serif';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  const labels: [number, number][] = [
    [r.bottom, y1],
    [(r.top + r.bottom) / 2, (y0 + y1) / 2],
    [r.top, y0],
  ];
  const texts = valueLabels(labels.map(([v]) => v));
  labels.forEach(([, y], i) => {
    const text = texts[i];
    if (text === '') return;
    const x = MARGIN.left - 4;
    if (text !== '0') {
      const w = ctx.measureText(text).width + 4;
      ctx.globalAlpha = 0.15;
      ctx.fillStyle = colours.labelBg;
      ctx.fillRect(x - w + 2, y - 5, w, 10);
    }
    ctx.globalAlpha = 1;
    ctx.fillStyle = colours.label;
    ctx.fillText(text, x, y);
  });
  const guide = (y: number, lw: number, alpha: number) => {
    ctx.globalAlpha = alpha;
    ctx.lineWidth = lw;
    ctx.strokeStyle = colours.grid;
    ctx.beginPath();
    ctx.moveTo(MARGIN.left, y);
    ctx.lineTo(width - MARGIN.right, y);
    ctx.stroke();
  };
  guide(y1, 0.8, 0.25);
  guide(y0, 0.4, 0.15);

  // Grid.
  ctx.globalAlpha = 0.7;
  ctx.lineWidth = 0.5;
  ctx.beginPath();
  const plotH = plotBottom - MARGIN.top;
  for (let i = 1; i < 5; i++) {
    const y = MARGIN.top + (plotH * i) / 5;
    ctx.moveTo(MARGIN.left, y);
    ctx.lineTo(width - MARGIN.right, y);
  }
  for (let i = 1; i < 7; i++) {
    const x = MARGIN.left + (plotW * i) / 7;
    ctx.moveTo(x, MARGIN.top);
    ctx.lineTo(x, plotBottom);
  }
  ctx.stroke();

  // Time labels.
  const n = points.length;
  const rule = TIME_RULES[range] ?? TIME_RULES[10];
  ctx.font = '10px system-ui, sans-serif';
  ctx.fillStyle = colours.label;
  ctx.textBaseline = 'alphabetic';
  const indices = timeLabelIndices(n, range, plotW);
  indices.forEach((i, k) => {
    const ts = points[i]?.timestamp;
    if (!ts) return;
    const x = MARGIN.left + (n > 1 ? (i / (n - 1)) * plotW : 0);
    ctx.textAlign = k === 0 ? 'left' : k === indices.length - 1 ? 'right' : 'center';
    ctx.fillText(timeText(ts, rule.format), x, plotBottom + 14);
  });
  ctx.restore();

  // Download first, upload over it.
  if (n >= 2) {
    for (const [key, colour] of [
      ['down', colours.down],
      ['up', colours.up],
    ] as const) {
      const xy = points.map((p, i) => [MARGIN.left + (i / (n - 1)) * plotW, yOf(p[key], height, r)] as const);
      ctx.save();
      ctx.beginPath();
      ctx.moveTo(xy[0][0], xy[0][1]);
      if (style === 'smooth') {
        for (let i = 1; i < n; i++) {
          const next = xy[Math.min(i + 1, n - 1)];
          ctx.quadraticCurveTo(xy[i][0], xy[i][1], (xy[i][0] + next[0]) / 2, (xy[i][1] + next[1]) / 2);
        }
      } else {
        for (let i = 1; i < n; i++) ctx.lineTo(xy[i][0], xy[i][1]);
      }
      ctx.globalAlpha = 0.9;
      ctx.lineWidth = 2.5;
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      ctx.strokeStyle = colour;
      ctx.stroke();
      if (style === 'smooth') {
        ctx.lineTo(xy[n - 1][0], plotBottom);
        ctx.lineTo(xy[0][0], plotBottom);
        ctx.closePath();
        const g = ctx.createLinearGradient(0, MARGIN.top, 0, plotBottom);
        g.addColorStop(0, `${colour}26`);
        g.addColorStop(1, `${colour}00`);
        ctx.globalAlpha = 1;
        ctx.fillStyle = g;
        ctx.fill();
      }
      ctx.restore();
    }
  }
}

export function hoverIndex(pointerX: number, width: number, n: number): number {
  if (n === 0) return -1;
  const plotW = width - MARGIN.left - MARGIN.right;
  const r = Math.min(1, Math.max(0, (pointerX - MARGIN.left) / plotW));
  return Math.round(r * (n - 1));
}
