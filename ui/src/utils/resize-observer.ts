// Older web views lack ResizeObserver; the layout's graph and lists rely on it. This stand-in
// compares the observed boxes whenever the window resizes or a frame is drawn.
type Callback = (entries: { target: Element; contentRect: DOMRectReadOnly }[], observer: unknown) => void;

export class FallbackResizeObserver {
  private sizes = new Map<Element, string>();
  private frame: number | null = null;
  private readonly check = () => this.compare();

  constructor(private readonly callback: Callback) {}

  observe(target: Element) {
    if (this.sizes.size === 0) {
      window.addEventListener('resize', this.check);
      this.loop();
    }
    this.sizes.set(target, '');
    this.compare();
  }

  unobserve(target: Element) {
    this.sizes.delete(target);
    if (this.sizes.size === 0) this.disconnect();
  }

  disconnect() {
    this.sizes.clear();
    window.removeEventListener('resize', this.check);
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }

  private loop() {
    this.frame = requestAnimationFrame(() => {
      this.compare();
      if (this.sizes.size > 0) this.loop();
    });
  }

  private compare() {
    const changed: { target: Element; contentRect: DOMRectReadOnly }[] = [];
    for (const [target, last] of this.sizes) {
      const rect = target.getBoundingClientRect();
      const key = `${rect.width}x${rect.height}`;
      if (key === last) continue;
      this.sizes.set(target, key);
      changed.push({ target, contentRect: rect });
    }
    if (changed.length > 0) this.callback(changed, this);
  }
}

export function installResizeObserver(scope: { ResizeObserver?: unknown } = globalThis as never) {
  if (typeof scope.ResizeObserver === 'function') return false;
  scope.ResizeObserver = FallbackResizeObserver;
  return true;
}
