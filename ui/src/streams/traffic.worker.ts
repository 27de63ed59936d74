// The traffic sampler's own thread: the page hands it points and gets graph snapshots back.
import { SamplerHost, type ToWorker } from './traffic-sampler';

const scope = self as unknown as {
  postMessage(message: unknown): void;
  onmessage: ((e: MessageEvent<ToWorker>) => void) | null;
};
const host = new SamplerHost((m) => scope.postMessage(m));
scope.onmessage = (e) => host.handle(e.data);
