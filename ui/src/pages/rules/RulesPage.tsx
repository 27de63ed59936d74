import VerticalAlignTopRounded from '@mui/icons-material/VerticalAlignTopRounded';
import { Box, Fab, Typography } from '@mui/material';
import { type UIEvent, useEffect, useMemo, useRef, useState } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { EmptyState } from '../../components/base/EmptyState';
import { FilterBox } from '../../components/base/FilterBox';
import { usePageSearch } from '../../components/base/search-memory';
import { VirtualList, type VirtualListHandle } from '../../components/base/VirtualList';
import { useAppRefreshers, useRulesData } from '../../providers/app-data';
import { useT } from '../../services/use-t';
import { useVisibility } from '../../streams/visibility';
import { ruleViews, type RuleView, targetColour } from './logic';
import { RuleProviderButton } from './RuleProviderDialog';

function RuleRow({ rule }: { rule: RuleView }) {
  const colour = targetColour(rule.proxy);
  return (
    <Box
      data-testid="rule-row"
      data-line={rule.line}
      sx={{ display: 'flex', alignItems: 'center', px: 1.5, py: 0.75, borderBottom: 1, borderColor: 'divider' }}
    >
      <Typography color="text.secondary" sx={{ minWidth: 30, textAlign: 'center', fontSize: 13, mr: 1.5 }}>
        {rule.line}
      </Typography>
      <Box sx={{ flex: 1, minWidth: 0, userSelect: 'text' }}>
        <Typography data-testid="rule-payload" sx={{ fontSize: 14, wordBreak: 'break-all' }}>
          {rule.payload || '-'}
        </Typography>
        <Box sx={{ display: 'flex', gap: 1, fontSize: 12 }}>
          <Typography component="span" color="text.secondary" sx={{ minWidth: 120, fontSize: 12 }}>
            {rule.type}
          </Typography>
          <Typography
            component="span"
            data-testid="rule-proxy"
            data-colour={colour}
            sx={(theme) => ({
              fontSize: 12,
              color: colour === 'text' ? theme.palette.text.primary : theme.palette[colour].main,
            })}
          >
            {rule.proxy}
          </Typography>
        </Box>
      </Box>
    </Box>
  );
}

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

  return (
    <BasePage title={t('rules.page.title')} header={<RuleProviderButton />} full contentStyle={{ height: '100%' }}>
      <Box sx={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
        <Box sx={{ px: 1.5, py: 1, '& .MuiTextField-root': { width: '100%' } }}>
          <FilterBox
            defaultValue={search.text}
            matchCase={search.matchCase}
            matchWholeWord={search.matchWholeWord}
            useRegularExpression={search.useRegularExpression}
            onSearch={onSearch}
          />
        </Box>
        <Box sx={{ flex: 1, minHeight: 0, position: 'relative' }} data-testid="rules-list">
          {shown.length === 0 ? (
            <EmptyState />
          ) : (
            <VirtualList
              ref={listRef}
              count={shown.length}
              estimateSize={40}
              getItemKey={(i) => shown[i]?.line ?? i}
              renderItem={(i) => <RuleRow rule={shown[i]} />}
              onScroll={(e: UIEvent<HTMLDivElement>) => setShowTop(e.currentTarget.scrollTop > 100)}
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
