import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';

import { Router } from '../../../components/base/glyphs';
import { Button } from '../../../components/base/Button';
import { Stack, Text } from '../../../components/base/plain';
import { useAppRefreshers, useRuruvConfigData } from '../../../providers/app-data';
import { useRuntimeConfig, useRuruvMode } from '../../../providers/core-hooks';
import { patchRuruvMode } from '../../../services/cmds';
import { runMutation, useLockFn } from '../../../services/mutation';
import { pushNotice } from '../../../services/notice';
import { useT } from '../../../services/use-t';
import { HomeCard } from '../HomeCard';
import { asMode, currentMode, type Mode, MODES } from '../logic';

export function ProxyModeCard() {
  const t = useT();
  const client = useQueryClient();
  const { ruruvConfig, isRuruvConfigPending } = useRuruvConfigData();
  const { refreshRuruvConfig } = useAppRefreshers();
  const [sending, setSending] = useState<Mode>();
  const coreMode = asMode(ruruvConfig?.mode);
  // The saved and generated modes are read only when the core gives none.
  const fallback = coreMode === undefined && !isRuruvConfigPending;
  const saved = useRuruvMode({ enabled: fallback });
  const runtime = useRuntimeConfig({ enabled: fallback });
  const mode = currentMode(sending, coreMode, fallback ? saved.data : undefined, fallback ? runtime.data?.mode : undefined);
  const loading = isRuruvConfigPending || (fallback && (saved.isLoading || runtime.isLoading));

  const choose = useLockFn(async (next: Mode) => {
    if (next === mode) return;
    setSending(next);
    try {
      await runMutation(() => patchRuruvMode(next), { id: 'patch-ruruv-mode', errorNotice: false });
    } catch (e) {
      setSending(undefined);
      pushNotice.error(e);
      return;
    }
    client.setQueryData<Record<string, unknown>>(['getRuruvConfig'], (old) => (old ? { ...old, mode: next } : old));
    await Promise.allSettled([refreshRuruvConfig(), client.refetchQueries({ queryKey: ['getRuruvMode'] })]);
    setSending(undefined);
  });

  return (
    <HomeCard title={t('home.components.proxyMode.title')} icon={<Router />} iconColor="info" testId="home-card-mode">
      <Stack direction="row" spacing={1} className="home-tabs">
        {MODES.map((m) => {
          const active = m === mode;
          return (
            <div key={m} className="MuiBox-root home-tab">
              <Button
                fullWidth
                data-mode={m}
                aria-pressed={active}
                variant={active ? 'contained' : 'outlined'}
                onClick={() => void choose(m)}
                style={{ fontWeight: active ? 700 : 400, textTransform: 'none' }}
              >
                {t(`home.components.proxyMode.${m}`)}
              </Button>
              {active && <div className="MuiBox-root home-tab__pointer" />}
            </div>
          );
        })}
      </Stack>
      <div data-testid="mode-description" className="MuiBox-root home-caption home-caption--mode">
        <Text variant="body2" color="text.secondary">
          {mode
            ? t(`home.components.proxyMode.${mode}Description`)
            : loading
              ? '\u00a0'
              : t('home.components.proxyMode.coreError')}
        </Text>
      </div>
    </HomeCard>
  );
}
