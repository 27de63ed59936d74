// Up to an hour of traffic history for the graphs: ten minutes of raw points, then averages
// of five. Runs inside the sampler worker; nothing here touches the page.

export interface SamplerConfig {
  rawDataMinutes: number;
  compressedDataMinutes: number;
  compressionRatio: number;
  snapshotIntervalMs: number;
  defaultRangeMinutes: number;
}

export const samplerConfig: SamplerConfig = {
  rawDataMinutes: 10,
  compressedDataMinutes: 60,
  compressionRatio: 5,
  snapshotIntervalMs: 200,
  defaultRangeMinutes: 10,
};

export interface TrafficPoint {
  up: number;
  down: number;
  timestamp: number;
}

export interface CompressedPoint extends TrafficPoint {
  samples: number;
}

export interface SamplerStats {
  rawBufferSize: number;
  compressedBufferSize: number;
  compressionQueueSize: number;
  totalMemoryPoints: number;
}

export const emptyStats: SamplerStats = {
  rawBufferSize: 0,
  compressedBufferSize: 0,
  compressionQueueSize: 0,
  totalMemoryPoints: 0,
};

const MINUTE = 60_000;

// Dropping from the front of a large array is costly; the head index moves instead and the
// array is cut only once most of it is dead.
function compact<T>(buffer: T[], head: number, limit: number): [T[], number] {
  if (head > limit && head > buffer.length / 2) return [buffer.slice(head), 0];
  return [buffer, head];
}

export class TrafficSampler {
  private raw: TrafficPoint[] = [];
  private rawHead = 0;
  private compressed: CompressedPoint[] = [];
  private compressedHead = 0;
  private queue: TrafficPoint[] = [];

  constructor(private readonly config: SamplerConfig = samplerConfig) {}

  add(point: TrafficPoint, now: number) {
    this.raw.push(point);
    const rawCutoff = now - this.config.rawDataMinutes * MINUTE;
    while (this.rawHead < this.raw.length && this.raw[this.rawHead].timestamp <= rawCutoff) this.rawHead++;
    [this.raw, this.rawHead] = compact(this.raw, this.rawHead, 512);

    this.queue.push(point);
    if (this.queue.length >= this.config.compressionRatio) {
      const n = this.queue.length;
      const mean = (f: (p: TrafficPoint) => number) => this.queue.reduce((s, p) => s + f(p), 0) / n;
      this.compressed.push({ up: mean((p) => p.up), down: mean((p) => p.down), timestamp: mean((p) => p.timestamp), samples: n });
      this.queue = [];
    }
    const compressedCutoff = now - this.config.compressedDataMinutes * MINUTE;
    while (this.compressedHead < this.compressed.length && this.compressed[this.compressedHead].timestamp <= compressedCutoff) {
      this.compressedHead++;
    }
    [this.compressed, this.compressedHead] = compact(this.compressed, this.compressedHead, 256);
  }

  data(rangeMinutes: number, now: number): TrafficPoint[] {
    const from = now - rangeMinutes * MINUTE;
    const raw = this.raw.slice(this.rawHead).filter((p) => p.timestamp > from);
    if (rangeMinutes <= this.config.rawDataMinutes) return raw;
    const rawFrom = now - this.config.rawDataMinutes * MINUTE;
    const older = this.compressed
      .slice(this.compressedHead)
      .filter((p) => p.timestamp > from && p.timestamp <= rawFrom)
      .map(({ up, down, timestamp }) => ({ up, down, timestamp }));
    return [...older, ...raw].sort((a, b) => a.timestamp - b.timestamp);
  }

  stats(): SamplerStats {
    const rawBufferSize = this.raw.length - this.rawHead;
    const compressedBufferSize = this.compressed.length - this.compressedHead;
    return {
      rawBufferSize,
      compressedBufferSize,
      compressionQueueSize: this.queue.length,
      totalMemoryPoints: rawBufferSize + compressedBufferSize,
    };
  }
}

export type ToWorker =
  | { type: 'init'; config: SamplerConfig }
  | { type: 'append'; payload: { up?: number; down?: number; timestamp?: number } }
  | { type: 'setRange'; minutes: number }
  | { type: 'requestSnapshot' };

export interface SnapshotMessage {
  type: 'snapshot';
  dataPoints: TrafficPoint[];
  samplerStats: SamplerStats;
  lastTimestamp: number | null;
}

interface HostClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  setInterval(fn: () => void, ms: number): unknown;
}

const sameData = (a: TrafficPoint[], b: TrafficPoint[]) =>
  a.length === b.length && a.every((p, i) => p.timestamp === b[i].timestamp && p.up === b[i].up && p.down === b[i].down);

// The worker's side of the conversation: snapshots at most every 200 ms while data arrives,
// otherwise once a second and only when the range's data changed.
export class SamplerHost {
  private sampler?: TrafficSampler;
  private config: SamplerConfig = samplerConfig;
  private range = samplerConfig.defaultRangeMinutes;
  private lastTimestamp: number | null = null;
  private lastSent: TrafficPoint[] | null = null;
  private scheduled = false;

  constructor(
    private readonly post: (m: SnapshotMessage) => void,
    private readonly clock: HostClock = {
      now: () => Date.now(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      setInterval: (fn, ms) => setInterval(fn, ms),
    },
  ) {}

  handle(message: ToWorker) {
    switch (message.type) {
      case 'init':
        this.config = message.config;
        this.sampler = new TrafficSampler(message.config);
        this.range = message.config.defaultRangeMinutes;
        this.clock.setInterval(() => this.tick(), 1000);
        this.send();
        break;
      case 'append': {
        this.sampler ??= new TrafficSampler(this.config);
        const now = this.clock.now();
        const timestamp = message.payload.timestamp ?? now;
        this.lastTimestamp = timestamp;
        this.sampler.add({ up: message.payload.up ?? 0, down: message.payload.down ?? 0, timestamp }, now);
        if (!this.scheduled) {
          this.scheduled = true;
          this.clock.setTimeout(() => {
            this.scheduled = false;
            this.send();
          }, this.config.snapshotIntervalMs);
        }
        break;
      }
      case 'setRange':
        if (message.minutes !== this.range) {
          this.range = message.minutes;
          this.send();
        }
        break;
      case 'requestSnapshot':
        this.send();
        break;
    }
  }

  private tick() {
    if (this.scheduled || !this.sampler) return;
    const data = this.sampler.data(this.range, this.clock.now());
    if (this.lastSent && sameData(data, this.lastSent)) return;
    this.send(data);
  }

  private send(data = this.sampler?.data(this.range, this.clock.now()) ?? []) {
    this.lastSent = data;
    this.post({
      type: 'snapshot',
      dataPoints: data,
      samplerStats: this.sampler?.stats() ?? emptyStats,
      lastTimestamp: this.lastTimestamp,
    });
  }
}
