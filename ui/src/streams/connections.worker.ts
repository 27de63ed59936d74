// The connection list's own thread: it takes the stream on its own socket when the page asks,
// decodes each snapshot and answers with a patch.
import { feedWorker } from './connections-feed';
import type { FromFeed, ToFeed } from './connections-merge';

const scope = self as unknown as {
  postMessage(message: FromFeed, transfer: Transferable[]): void;
  onmessage: ((e: MessageEvent<ToFeed>) => void) | null;
};
const handle = feedWorker((m, transfer) => scope.postMessage(m, transfer));
scope.onmessage = (e) => handle(e.data);
