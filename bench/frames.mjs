// Shared by the interface benchmarks: frame intervals measured inside the page, and the
// figures taken from them.

// Runs in the page (pass it to page.evaluate): frame intervals over `frames` frames while the
// element scrolls `step` px per frame (0: still); `wrap` starts again at the top at the end.
// A scroll that never moved the element fails: its frames would measure a page at rest.
export const frameGaps = ({ selector, frames, step, wrap = false }) =>
  new Promise((resolve, reject) => {
    const el = document.querySelector(selector);
    const gaps = [];
    let last = performance.now();
    let n = 0;
    let moved = false;
    const tick = (now) => {
      gaps.push(now - last);
      last = now;
      if (step) {
        const before = el.scrollTop;
        el.scrollTop += step;
        moved ||= el.scrollTop !== before;
        if (wrap && el.scrollTop + el.clientHeight >= el.scrollHeight - 1)
          el.scrollTop = 0;
      }
      if (++n < frames) requestAnimationFrame(tick);
      else if (step && !moved) reject(new Error(`${selector} did not scroll`));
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
