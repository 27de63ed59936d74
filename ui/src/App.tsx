import { useEffect, useState } from 'react';

import { invoke, listen } from './shell';

interface Pong {
  message: string;
}

// Until the pages arrive: shows that the page reaches the backend both ways.
export function App() {
  const [reply, setReply] = useState<string | null>(null);
  const [event, setEvent] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let active = true;
    let unlisten: (() => Promise<void>) | null = null;
    (async () => {
      try {
        unlisten = await listen<Pong>('tarnwick://pong', (e) => active && setEvent(e.payload.message));
        const r = await invoke<Pong>('ping', { message: 'hello' });
        if (active) setReply(r.message);
      } catch (e) {
        console.error('[App] bridge check failed', e);
        if (active) setError(String(e));
      }
    })();
    return () => {
      active = false;
      void unlisten?.();
    };
  }, []);

  const ready = reply !== null && event !== null;
  return (
    <main style={{ fontFamily: 'sans-serif', padding: 32 }} data-bridge={ready ? 'ready' : 'waiting'}>
      <h1 style={{ color: '#3f51b5' }}>Tarnwick</h1>
      <p data-testid="ping-result">Reply: {reply ?? '…'}</p>
      <p data-testid="event-result">Event: {event ?? '…'}</p>
      {error && <p data-testid="bridge-error">{error}</p>}
    </main>
  );
}
