// Routes whose pages are not here yet still open, framed and titled.
import { useLocation } from 'react-router';

import { BasePage } from '../components/base/BasePage';
import { EmptyState } from '../components/base/EmptyState';
import { labelKey, navEntries } from '../components/layout/nav-entries';
import { useT } from '../services/use-t';

export default function Placeholder() {
  const t = useT();
  const { pathname } = useLocation();
  const entry = navEntries.find((r) => r.path === pathname);
  return (
    <BasePage title={entry ? t(labelKey(entry)) : ''}>
      <EmptyState />
    </BasePage>
  );
}
