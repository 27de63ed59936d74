import VerticalAlignTopRounded from '@mui/icons-material/VerticalAlignTopRounded';
import { Box, Fab, type Theme } from '@mui/material';
import { memo, useEffect, useMemo, useRef, useState } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { EmptyState } from '../../components/base/EmptyState';
import { PageFilterBox } from '../../components/base/FilterBox';
import { useRowKey } from '../../components/base/row-key';
import { usePageSearch } from '../../components/base/search-memory';
import { VirtualList, type VirtualListHandle } from '../../components/base/VirtualList';
import { useAppRefreshers, useRulesData } from '../../providers/app-data';
import { useT } from '../../services/use-t';
import { useVisibility } from '../../streams/visibility';
import { ruleViews, type RuleView, targetColour } from './logic';
import { RuleProviderButton } from './RuleProviderDialog';

// Rows are plain elements styled by the list's classes: a long list turns rows over on every
// scrolled frame, and a styled component per text costs a style pass each.
const COLOURS = ['error', 'primary', 'secondary', 'info', 'warning', 'success'] as const;
const ruleStyles = (theme: Theme) => ({
  '& .tw-rule-row': {
    display: 'flex',
    alignItems: 'center',
    padding: theme.spacing(0.75, 1.5),
    borderBottom: `1px solid ${theme.palette.divider}`,
  },
  '& .tw-rule-line': {
    minWidth: 30,
    textAlign: 'center',
    fontSize: 13,
    marginRight: theme.spacing(1.5),
    color: theme.palette.text.secondary,
  },
  '& .tw-rule-body': { flex: 1, minWidth: 0, userSelect: 'text' },
  '& .tw-rule-payload': { fontSize: 14, wordBreak: 'break-all', lineHeight: 1.5 },
  '& .tw-rule-meta': { display: 'flex', gap: theme.spacing(1), fontSize: 12, lineHeight: 1.5 },
  '& .tw-rule-type': { minWidth: 120, color: theme.palette.text.secondary },
  '& .tw-rule-proxy': { color: theme.palette.text.primary },
  ...Object.fromEntries(COLOURS.map((c) => [`& .tw-rule-proxy[data-colour="${c}"]`, { color: theme.palette[c].main }])),
});

// A one-line payload's row: padding, two lines of text and the border. Longer ones are measured.
const RULE_HEIGHT = 52;

const RuleRow = memo(function RuleRow({ rule }: { rule: RuleView }) {
  return (
    <div className="tw-rule-row" data-testid="rule-row" data-line={rule.line}>
      <div className="tw-rule-line">{rule.line}</div>
      <div className="tw-rule-body">
        <div className="tw-rule-payload" data-testid="rule-payload">
          {rule.payload || '-'}
        </div>
        <div className="tw-rule-meta">
          <span className="tw-rule-type">{rule.type}</span>
          <span className="tw-rule-proxy" data-testid="rule-proxy" data-colour={targetColour(rule.proxy)}>
            {rule.proxy}
          </span>
        </div>
      </div>
    </div>
  );
});

export default function RulesPage() {
  const t = useT();
  const { rules } = useRulesData();
  const { refreshRules, refreshRuleProviders } = useAppRefreshers();
  const visible = useVisibility();
  const { search, matcher, onSearch } = usePageSearch('rules');
  const listRef = useRef<VirtualListHandle>(null);
  const [showTop, setShowTop] = useState(false);

  // The running configuration may have changed while the page or the window was away.
  useEffect(() => {
    if (!visible) return;
    void refreshRules();
    void refreshRuleProviders();
  }, [visible, refreshRules, refreshRuleProviders]);

  const all = useMemo(() => ruleViews(rules), [rules]);
  const shown = useMemo(() => (search.text ? all.filter((r) => matcher(r.payload)) : all), [all, matcher, search.text]);
  const getItemKey = useRowKey(shown, (r) => r.line);

  return (
    <BasePage title={t('rules.page.title')} header={<RuleProviderButton />} full contentStyle={{ height: '100%' }}>
      <Box sx={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
        <Box sx={{ px: 1.5, py: 1 }}>
          <PageFilterBox search={search} onSearch={onSearch} />
        </Box>
        <Box sx={[{ flex: 1, minHeight: 0, position: 'relative' }, ruleStyles]} data-testid="rules-list">
          {shown.length === 0 ? (
            <EmptyState />
          ) : (
            <VirtualList
              ref={listRef}
              count={shown.length}
              estimateSize={RULE_HEIGHT}
              getItemKey={getItemKey}
              renderItem={(i) => <RuleRow rule={shown[i]} />}
              onScrollOffset={(top) => setShowTop(top > 100)}
            />
          )}
          {showTop && shown.length > 0 && (
            <Fab
              size="small"
              color="primary"
              data-testid="back-to-top"
              onClick={() => listRef.current?.scrollTo({ top: 0, behavior: 'smooth' })}
              sx={{ position: 'absolute', right: 16, bottom: 16 }}
            >
              <VerticalAlignTopRounded />
            </Fab>
          )}
        </Box>
      </Box>
    </BasePage>
  );
}
