import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';

import { Text } from '../../../components/base/plain';
import { useFirstFrameDrawn } from '../../../components/layout/first-frame';
import { useT } from '../../../services/use-t';
import type { SamplerStats, TrafficPoint } from '../../../streams/traffic-sampler';
import { useAppTheme } from '../../../theme/app-theme';
import { parseTraffic } from '../../../utils/size';
import { drawGraph, hoverIndex, MARGIN, nextRange, STALE_MS, TAKE_OVER_MS, timeText, valueRange, yOf } from '../graph';

export interface TrafficGraphRef {
  toggleStyle: () => void;
}

interface Props {
  points: TrafficPoint[];
  stats: SamplerStats;
  range: number;
  onRange: (minutes: number) => void;
  pauseOnBlur: boolean;
  now?: () => number;
}

const samePoints = (a: TrafficPoint[], b: TrafficPoint[]) =>
  a.length === b.length && a.every((p, i) => p.timestamp === b[i].timestamp && p.up === b[i].up && p.down === b[i].down);

function useFocus() {
  const [focused, setFocused] = useState(() => typeof document === 'undefined' || document.hasFocus());
  useEffect(() => {
    const on = () => setFocused(true);
    const off = () => setFocused(false);
    window.addEventListener('focus', on);
    window.addEventListener('blur', off);
    return () => {
      window.removeEventListener('focus', on);
      window.removeEventListener('blur', off);
    };
  }, []);
  return focused;
}

function fit(canvas: HTMLCanvasElement) {
  const box = canvas.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.floor(box.width * ratio));
  const h = Math.max(1, Math.floor(box.height * ratio));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext('2d');
  ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { ctx, width: box.width, height: box.height };
}

const speed = (v: number) => `${parseTraffic(v).join('')}/s`;

export const TrafficGraph = forwardRef<TrafficGraphRef, Props>(function TrafficGraph(
  { points: incoming, stats, range, onRange, pauseOnBlur, now = Date.now },
  ref,
) {
  const t = useT();
  const theme = useAppTheme();
  const focused = useFocus();
  // The window's first frame shows the card without its graph: drawing it there (and the
  // layout its measuring forces) made that frame wait for the whole page's layout.
  const frameDrawn = useFirstFrameDrawn();
  const main = useRef<HTMLCanvasElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const [points, setPoints] = useState<TrafficPoint[]>([]);
  const [style, setStyle] = useState<'smooth' | 'linear'>('smooth');
  const [size, setSize] = useState(0);
  const [tip, setTip] = useState<{ x: number; y: number; left: boolean; lines: string[] } | null>(null);
  const newest = useRef(0);
  const frame = useRef<number | null>(null);
  const hoverFrame = useRef<number | null>(null);
  const pointer = useRef<number | null>(null);

  useImperativeHandle(ref, () => ({ toggleStyle: () => setStyle((s) => (s === 'smooth' ? 'linear' : 'smooth')) }), []);

  // New points are taken over after a short quiet, and only when they differ.
  useEffect(() => {
    const timer = setTimeout(() => {
      setPoints((old) => (samePoints(old, incoming) ? old : incoming));
      newest.current = incoming[incoming.length - 1]?.timestamp ?? 0;
    }, TAKE_OVER_MS);
    return () => clearTimeout(timer);
  }, [incoming]);

  const colours = {
    up: theme.palette.secondary.main,
    down: theme.palette.primary.main,
    grid: theme.palette.divider,
    label: theme.palette.text.secondary,
    labelBg: theme.palette.background.paper,
  };
  const colourKey = Object.values(colours).join();

  const draw = useCallback(() => {
    frame.current = null;
    const c = main.current;
    if (!c || document.visibilityState === 'hidden' || (pauseOnBlur && !document.hasFocus())) return;
    if (points.length > 0 && now() - newest.current > STALE_MS) return;
    const { ctx, width, height } = fit(c);
    if (!ctx) return;
    drawGraph(ctx, { width, height }, points, range, style, colours);
    const o = overlay.current;
    if (o) fit(o).ctx?.clearRect(0, 0, width, height);
    // colourKey stands for the colours object.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [points, range, style, colourKey, pauseOnBlur, now]);

  useEffect(() => {
    if (!frameDrawn) return;
    if (frame.current === null) frame.current = requestAnimationFrame(draw);
    return () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, [draw, focused, size, frameDrawn]);

  useEffect(() => {
    const c = main.current?.parentElement;
    if (!c) return;
    if (typeof ResizeObserver === 'undefined') {
      const on = () => setSize((s) => s + 1);
      window.addEventListener('resize', on);
      return () => window.removeEventListener('resize', on);
    }
    const ob = new ResizeObserver(() => setSize((s) => s + 1));
    ob.observe(c);
    return () => ob.disconnect();
  }, []);

  const hover = useCallback(() => {
    hoverFrame.current = null;
    const o = overlay.current;
    const x = pointer.current;
    if (!o || x === null || points.length === 0) return;
    const { ctx, width, height } = fit(o);
    if (!ctx) return;
    const i = hoverIndex(x, width, points.length);
    const p = points[i];
    const plotW = width - MARGIN.left - MARGIN.right;
    const px = MARGIN.left + (points.length > 1 ? (i / (points.length - 1)) * plotW : 0);
    const py = yOf(Math.max(p.up, p.down), height, valueRange(points));
    ctx.clearRect(0, 0, width, height);
    ctx.save();
    ctx.setLineDash([4, 4]);
    ctx.lineWidth = 1;
    ctx.globalAlpha = 0.6;
    ctx.strokeStyle = colours.label;
    ctx.beginPath();
    ctx.moveTo(px, MARGIN.top);
    ctx.lineTo(px, height - MARGIN.bottom);
    ctx.moveTo(MARGIN.left, py);
    ctx.lineTo(width - MARGIN.right, py);
    ctx.stroke();
    ctx.restore();
    const lines = [
      p.timestamp ? timeText(p.timestamp, 'HH:mm:ss') : t('home.components.traffic.unknownTime'),
      `↑ ${speed(p.up)}`,
      `↓ ${speed(p.down)}`,
    ];
    const next = { x: Math.round(x), y: Math.round(py), left: x > 200, lines };
    setTip((old) =>
      old && Math.abs(old.x - next.x) < 1 && Math.abs(old.y - next.y) < 1 && old.lines.join() === lines.join() ? old : next,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [points, colourKey, t]);

  const onMove = (e: React.MouseEvent) => {
    pointer.current = e.clientX - e.currentTarget.getBoundingClientRect().left;
    if (hoverFrame.current === null) hoverFrame.current = requestAnimationFrame(hover);
  };
  const onLeave = () => {
    if (hoverFrame.current !== null) cancelAnimationFrame(hoverFrame.current);
    hoverFrame.current = null;
    pointer.current = null;
    setTip(null);
    const o = overlay.current;
    o?.getContext('2d')?.clearRect(0, 0, o.width, o.height);
  };
  useEffect(
    () => () => {
      if (hoverFrame.current !== null) cancelAnimationFrame(hoverFrame.current);
    },
    [],
  );

  return (
    <div data-testid="traffic-canvas-box" className="MuiBox-root traffic-graph" onMouseMove={onMove} onMouseLeave={onLeave}>
      <canvas
        ref={main}
        data-testid="traffic-canvas"
        data-points={points.length}
        style={{ position: 'absolute', inset: 0, width: '100%', height: '100%' }}
      />
      <canvas ref={overlay} style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', pointerEvents: 'none' }} />
      <Text
        component="span"
        data-testid="traffic-range"
        onClick={(e) => {
          e.stopPropagation();
          onRange(nextRange(range));
        }}
        color="text.secondary"
        className="traffic-graph__label traffic-graph__label--range"
      >
        {t('home.components.traffic.minutes', { time: range })}
      </Text>
      <div className="MuiBox-root traffic-graph__label traffic-graph__legend">
        <span style={{ color: colours.up }}>{t('home.components.traffic.legends.upload')}</span>
        <span style={{ color: colours.down }}>{t('home.components.traffic.legends.download')}</span>
      </div>
      <Text component="span" color="text.secondary" className="traffic-graph__label traffic-graph__label--style">
        {t(style === 'smooth' ? 'home.components.traffic.smooth' : 'home.components.traffic.linear')}
      </Text>
      <Text
        component="span"
        data-testid="traffic-diagnostics"
        color="text.disabled"
        className="traffic-graph__label traffic-graph__label--diagnostics"
      >
        {t('home.components.traffic.diagnostics', { points: points.length, compressed: stats.compressedBufferSize, fps: 15 })}
      </Text>
      {tip && (
        <div
          className="MuiBox-root traffic-graph__tip"
          style={{
            top: tip.y - 8,
            left: tip.left ? undefined : tip.x + 8,
            right: tip.left ? `calc(100% - ${tip.x - 8}px)` : undefined,
          }}
        >
          {tip.lines.map((l) => (
            <div key={l}>{l}</div>
          ))}
        </div>
      )}
    </div>
  );
});
