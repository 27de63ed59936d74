// The rule providers of the running configuration, each refreshed from its source on demand.
import { Box, Button, Chip } from '@mui/material';
import { useState } from 'react';

import { useAppRefreshers, useRulesData } from '../../providers/app-data';
import { updateRuleProvider } from '../../services/cmds';
import { useT } from '../../services/use-t';
import { ProviderListDialog, type ProviderListKind } from '../proxies/ProviderListDialog';
import { byName, providerViews, type RuleProviderView } from './logic';

export function RuleProviderButton() {
  const t = useT();
  const { ruleProviders } = useRulesData();
  const [open, setOpen] = useState(false);
  const providers = providerViews(ruleProviders);
  if (providers.length === 0) return null;
  return (
    <>
      <Button
        size="small"
        variant="outlined"
        data-testid="rule-provider-button"
        onClick={() => setOpen(true)}
        sx={{ textTransform: 'capitalize' }}
      >
        {t('rules.page.provider.trigger')}
      </Button>
      {open && <RuleProviderDialog providers={providers} onClose={() => setOpen(false)} />}
    </>
  );
}

function RuleProviderDialog({ providers, onClose }: { providers: RuleProviderView[]; onClose: () => void }) {
  const { refreshRules, refreshRuleProviders } = useAppRefreshers();
  const kind: ProviderListKind<RuleProviderView> = {
    testId: 'rule-provider',
    listTestId: 'rule-provider-list',
    title: 'rules.page.provider.dialogTitle',
    updateAll: 'rules.page.provider.updateAll',
    update: 'rules.page.provider.update',
    notices: 'rules.feedback.notifications.provider',
    mutationId: 'update-rule-provider',
    logName: 'RuleProviderDialog',
    updateOne: updateRuleProvider,
    refetch: async () => {
      await refreshRules();
      await refreshRuleProviders();
    },
    listed: byName,
    chips: (p) => <Chip size="small" label={p.ruleCount} data-testid="rule-provider-count" />,
    details: (p) => (
      <Box sx={{ display: 'flex', gap: 1, mt: 0.5 }}>
        <Chip size="small" variant="outlined" label={p.vehicleType} />
        <Chip size="small" variant="outlined" label={p.behavior} />
      </Box>
    ),
  };
  return <ProviderListDialog kind={kind} providers={providers} onClose={onClose} />;
}
