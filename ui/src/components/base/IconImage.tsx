import { type CSSProperties, type ReactNode, useState } from 'react';

// An image tried from each source in turn; when none loads, the fallback takes its place
// (nothing by default), so a broken icon leaves no empty box behind.
export function IconImage({
  sources,
  fallback = null,
  style,
  testId,
}: {
  sources: string[];
  fallback?: ReactNode;
  style?: CSSProperties;
  testId?: string;
}) {
  const list = sources.filter(Boolean);
  const key = list.join('\n');
  // Failures count for one list of sources only: a new list starts from its first.
  const [failures, setFailures] = useState({ key, count: 0 });
  const failed = failures.key === key ? failures.count : 0;
  if (failed >= list.length) return <>{fallback}</>;
  return (
    <img
      key={list[failed]}
      src={list[failed]}
      alt=""
      style={style}
      data-testid={testId}
      onError={() => setFailures({ key, count: failed + 1 })}
    />
  );
}
