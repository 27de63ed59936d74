// The backend connection of a worker of the page: the page's bridge address (bridgeAddress)
// and the same calls and channels, on a socket of the worker's own. A stream taken this way
// never passes through the page's thread.
import { type SocketFactory, Transport } from './transport';

export type { RawPart, SocketFactory, SocketLike } from './transport';

export interface WorkerBridge {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  // The channel's id goes in a command's arguments as { __channel__: id }.
  openChannel(onMessage: (message: unknown) => void, raw?: boolean): number;
  dropChannel(id: number): void;
  close(): void;
}

// `onClosed` hears when the socket closes; the calls and channels it carried are then gone.
export function workerBridge(
  address: string,
  onClosed: () => void,
  factory: SocketFactory = (u) => new WebSocket(u),
): WorkerBridge {
  return new Transport(address, factory, onClosed);
}
