// A small scrolling graph of the last half minute of traffic.
import { useTheme } from '@mui/material';
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef } from 'react';

import type { TrafficValue } from '../../streams/traffic';

export const SLOTS = 32;
const WIDTH = 310;
const zero: TrafficValue = { up: 0, down: 0 };

export function sparkY(v: number, height: number): number {
  const b = height / 7;
  if (v === 0) return height - 1;
  if (v <= 10) return height - (v / 10) * b;
  if (v <= 100) return height - (v / 100 + 1) * b;
  if (v <= 1024) return height - (v / 1024 + 2) * b;
  if (v <= 10240) return height - (v / 10240 + 3) * b;
  if (v <= 102400) return height - (v / 102400 + 4) * b;
  if (v <= 1048576) return height - (v / 1048576 + 5) * b;
  if (v <= 10485760) return height - (v / 10485760 + 6) * b;
  return 1;
}

// Takes the sample of the last tick; returns the new buffer or null when nothing moves.
export function tickBuffer(buffer: TrafficValue[], sample: TrafficValue | undefined): TrafficValue[] | null {
  const s = sample ?? zero;
  const moving = s.up !== 0 || s.down !== 0 || buffer.some((b) => b.up !== 0 || b.down !== 0);
  if (!moving) return null;
  const next = buffer.length > SLOTS ? buffer.slice(1) : [...buffer];
  next.push(s);
  return next;
}

export interface TrafficSparklineRef {
  appendData: (sample: TrafficValue) => void;
  toggleStyle: () => void;
}

export const TrafficSparkline = forwardRef<TrafficSparklineRef>(function TrafficSparkline(_, ref) {
  const theme = useTheme();
  const canvas = useRef<HTMLCanvasElement>(null);
  const buffer = useRef<TrafficValue[]>(Array.from({ length: SLOTS }, () => zero));
  const handIn = useRef<TrafficValue | undefined>(undefined);
  const style = useRef<'curve' | 'line'>('curve');
  const lastAppend = useRef<number | undefined>(undefined);
  const animation = useRef<Animation | undefined>(undefined);

  const draw = useCallback(() => {
    const c = canvas.current;
    const ctx = c?.getContext('2d');
    if (!c || !ctx) return;
    const H = c.height;
    const b = H / 7;
    const s = c.width / 31;
    ctx.clearRect(0, 0, c.width, H);
    const line = (y: number) => {
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(c.width, y);
      ctx.stroke();
    };
    ctx.globalAlpha = 1;
    ctx.lineWidth = 2;
    ctx.strokeStyle = theme.palette.divider || 'rgba(0, 0, 0, 0.12)';
    line(b);
    line(4 * b);
    const series = (pick: (v: TrafficValue) => number, colour: string, opacity: number) => {
      const pts = buffer.current.map((v, n) => {
        const x = style.current === 'curve' ? Math.trunc(n === 0 ? -s + 3 : s * (n - 1) + 3) : n === 0 ? -s : s * (n - 1);
        return [x, sparkY(pick(v), H)] as const;
      });
      ctx.beginPath();
      ctx.globalAlpha = opacity;
      ctx.lineWidth = 4;
      ctx.strokeStyle = colour;
      ctx.moveTo(pts[0][0], pts[0][1]);
      for (let i = 1; i < pts.length; i++) {
        if (style.current === 'line') ctx.lineTo(pts[i][0], pts[i][1]);
        else {
          const nx = pts[i + 1] ?? pts[i];
          ctx.quadraticCurveTo(pts[i][0], pts[i][1], (pts[i][0] + nx[0]) / 2, (pts[i][1] + nx[1]) / 2);
        }
      }
      ctx.stroke();
    };
    series((v) => v.up, theme.palette.secondary.main || '#9c27b0', 0.6);
    series((v) => v.down, theme.palette.primary.main || '#5b5c9d', 1);
    ctx.globalAlpha = 1;
    const shift = c.getBoundingClientRect().width / 31;
    animation.current?.cancel();
    if (typeof c.animate === 'function') {
      const a = c.animate([{ transform: 'translateX(0)' }, { transform: `translateX(-${shift}px)` }], {
        duration: 1000,
        easing: 'linear',
        fill: 'forwards',
      });
      if (lastAppend.current === undefined) a.pause();
      else a.currentTime = Math.min(1000, performance.now() - lastAppend.current);
      animation.current = a;
    }
  }, [theme]);

  useImperativeHandle(
    ref,
    () => ({
      appendData: (sample) => {
        handIn.current = sample;
      },
      toggleStyle: () => {
        style.current = style.current === 'curve' ? 'line' : 'curve';
        draw();
      },
    }),
    [draw],
  );

  useEffect(() => {
    // Drawing measures the canvas; in the frame's own animation callback that layout is the
    // one the frame needs anyway, not an extra one forced before the rest of the start-up.
    const first = requestAnimationFrame(() => draw());
    const tick = setInterval(() => {
      const next = tickBuffer(buffer.current, handIn.current);
      handIn.current = undefined;
      if (!next) return;
      buffer.current = next;
      lastAppend.current = performance.now();
      draw();
    }, 1000);
    const c = canvas.current;
    const ro = c && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => draw()) : undefined;
    if (c?.parentElement) ro?.observe(c.parentElement);
    return () => {
      cancelAnimationFrame(first);
      clearInterval(tick);
      ro?.disconnect();
      animation.current?.cancel();
    };
  }, [draw]);

  return (
    <div style={{ width: '100%', height: '100%', overflow: 'hidden' }}>
      <canvas ref={canvas} width={WIDTH} height={60} style={{ width: `${(31 / 30) * 100}%`, height: '100%' }} />
    </div>
  );
});
