// The merge worker's own connection-list stream. The core's snapshots, megabytes a second,
// go from the worker's socket to its merger: the page's thread receives none of their text,
// only the patches, and a word when a snapshot has arrived.
import type { CommandAnswer, CommandArgs } from '../services/cmds';
import { type RawPart, type SocketFactory, type WorkerBridge, workerBridge } from '../shell/worker';

import { type FromFeed, MergeHost, type ToFeed } from './connections-merge';

const isRawPart = (m: unknown): m is RawPart =>
  typeof m === 'object' && m !== null && typeof (m as RawPart).part === 'string' && 'at' in m;

// A stream's failure comes as a JSON string, never as a snapshot.
function isFailure(text: string): boolean {
  if (!text.startsWith('"')) return false;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'string' && value.startsWith('Websocket error');
  } catch {
    return false;
  }
}

type StreamId = CommandAnswer<'plugin:mihomo|ws_connections'>;

export class ConnectionsFeed {
  private bridge?: WorkerBridge;
  private channel?: number;
  private stream?: StreamId;

  constructor(
    private readonly host: MergeHost,
    private readonly post: (m: FromFeed) => void,
    private readonly factory?: SocketFactory,
  ) {}

  async open(address: string) {
    this.close();
    const bridge = workerBridge(
      address,
      () => {
        if (this.bridge !== bridge) return;
        // The socket took its channel and the core stream's end with it.
        this.bridge = undefined;
        this.channel = undefined;
        this.stream = undefined;
        this.post({ lost: true });
      },
      this.factory,
    );
    this.bridge = bridge;
    const channel = bridge.openChannel((m) => this.receive(bridge, m), true);
    this.channel = channel;
    let stream: StreamId;
    try {
      // The worker's socket names its channel by id, where the page's bridge takes a Channel.
      stream = await bridge.invoke<StreamId>('plugin:mihomo|ws_connections', { onMessage: { __channel__: channel } });
    } catch {
      if (this.bridge === bridge) this.lost();
      return;
    }
    if (this.bridge !== bridge) {
      // Closed while it opened: the stream goes at once.
      disconnect(bridge, stream);
      return;
    }
    this.stream = stream;
    this.post({ opened: true });
  }

  // Ends the stream and the socket; nothing more is posted for them.
  close() {
    const { bridge, channel, stream } = this;
    this.bridge = undefined;
    this.channel = undefined;
    this.stream = undefined;
    if (!bridge) return;
    if (channel !== undefined) bridge.dropChannel(channel);
    if (stream !== undefined) disconnect(bridge, stream);
    else bridge.close();
  }

  private lost() {
    this.close();
    this.post({ lost: true });
  }

  private receive(bridge: WorkerBridge, m: unknown) {
    if (this.bridge !== bridge) return;
    if (isRawPart(m)) {
      this.host.handle({ text: m.part, part: m.at });
      if (m.at === 'last') this.post({ arrived: true });
      return;
    }
    if (typeof m !== 'string') return;
    if (isFailure(m)) {
      this.lost();
      return;
    }
    this.host.handle({ text: m });
    this.post({ arrived: true });
  }
}

function disconnect(bridge: WorkerBridge, stream: StreamId) {
  const done = () => bridge.close();
  const args: CommandArgs<'plugin:mihomo|ws_disconnect'> = { id: stream, forceTimeout: 1000 };
  bridge.invoke('plugin:mihomo|ws_disconnect', args).then(done, done);
}

// The worker's side of its messages: the merger's, and the feed's open and close.
export function feedWorker(post: (m: FromFeed, transfer: Transferable[]) => void, factory?: SocketFactory) {
  const host = new MergeHost(post);
  const feed = new ConnectionsFeed(host, (m) => post(m, []), factory);
  return (m: ToFeed) => {
    if ('open' in m) void feed.open(m.open);
    else if ('close' in m) feed.close();
    else host.handle(m);
  };
}
