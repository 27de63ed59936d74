// The connection list's own thread: it decodes each snapshot and answers with a patch.
import { type FromMerger, MergeHost, type ToMerger } from './connections-merge';

const scope = self as unknown as {
  postMessage(message: FromMerger, transfer: Transferable[]): void;
  onmessage: ((e: MessageEvent<ToMerger>) => void) | null;
};
const host = new MergeHost((m, transfer) => scope.postMessage(m, transfer));
scope.onmessage = (e) => host.handle(e.data);
