// Shared by the interface benchmarks: frame intervals measured inside the page, and the
// figures taken from them.

// Runs in the page (pass it to page.evaluate): frame intervals over `frames` frames while the
// element scrolls `step` px per frame (0: still); `wrap` starts again at the top at the end.
export const frameGaps = ({ selector, frames, step, wrap = false }) =>
  new Promise((resolve) => {
    const el = document.querySelector(selector);
    const gaps = [];
    let last = performance.now();
    let n = 0;
    const tick = (now) => {
      gaps.push(now - last);
      last = now;
      if (step) {
        el.scrollTop += step;
        if (wrap && el.scrollTop + el.clientHeight >= el.scrollHeight - 1)
          el.scrollTop = 0;
      }
      if (++n < frames) requestAnimationFrame(tick);
      else resolve(gaps.slice(1));
    };
    requestAnimationFrame(tick);
  });

export const mid = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2
    ? s[(s.length - 1) / 2]
    : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
export const p95 = (v) =>
  [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.95)];
