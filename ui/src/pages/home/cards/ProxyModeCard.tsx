import { alpha, Box, Stack, Typography } from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';

import { Router } from '../../../components/base/glyphs';
import { Button } from '../../../components/base/Button';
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
      <Stack direction="row" spacing={1} sx={{ mb: 1.5 }}>
        {MODES.map((m) => {
          const active = m === mode;
          return (
            <Box key={m} sx={{ flex: 1, position: 'relative' }}>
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
              {active && (
                <Box sx={{ position: 'absolute', left: '50%', bottom: -8, width: 2, height: 8, bgcolor: 'primary.main' }} />
              )}
            </Box>
          );
        })}
      </Stack>
      <Box
        data-testid="mode-description"
        sx={(theme) => ({
          border: 1,
          borderColor: alpha(theme.palette.primary.main, 0.3),
          borderRadius: 1,
          px: 1.5,
          py: 1,
          minHeight: 40,
        })}
      >
        <Typography variant="body2" color="text.secondary">
          {mode
            ? t(`home.components.proxyMode.${mode}Description`)
            : loading
              ? '\u00a0'
              : t('home.components.proxyMode.coreError')}
        </Typography>
      </Box>
    </HomeCard>
  );
}
