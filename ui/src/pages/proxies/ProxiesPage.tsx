import WarningAmberRounded from '@mui/icons-material/WarningAmberRounded';
import { Box, Button, ButtonGroup, Typography, useMediaQuery } from '@mui/material';
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { DialogFrame } from '../../components/base/DialogFrame';
import { EmptyState } from '../../components/base/EmptyState';
import { HintIcon } from '../../components/base/HintIcon';
import { LoadingDots } from '../../components/base/Loading';
import { ThemeStyleSheet } from '../../components/base/ThemeStyleSheet';
import { useAppRefreshers, useProxiesData, useRuruvConfigData, useSystemData } from '../../providers/app-data';
import { useProfiles } from '../../providers/profiles';
import { patchRuruvMode, updateProxyChainConfigInRuntime } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import { EmptyPanel } from './EmptyPanel';
import { GroupList } from './GroupList';
import { bodyState, CHAIN_ENABLED_KEY, hasVisibleGroup, type Mode, normaliseMode, readFlag } from './logic';
import { ProviderButton } from './ProviderDialog';
import { pageRowCss } from './ProxyRows';

const ChainView = lazy(() => import('./ChainView'));

const MODES: Mode[] = ['rule', 'global', 'direct'];

export default function ProxiesPage() {
  const t = useT();
  const narrow = useMediaQuery('(max-width: 600px)');
  const { proxyView, isProxyViewPending, isProxyViewError } = useProxiesData();
  const { ruruvConfig } = useRuruvConfigData();
  const { runningMode, isRunningModePending } = useSystemData();
  const { refreshRuruvConfig } = useAppRefreshers();
  const { profiles } = useProfiles();
  const [chainMode, setChainMode] = useState(() => readFlag(CHAIN_ENABLED_KEY));
  const [confirmChain, setConfirmChain] = useState(false);

  const configured = normaliseMode(ruruvConfig?.mode);
  const mode: Mode = configured === undefined || configured === 'unknown' ? 'rule' : configured;

  const changeMode = async (next: Mode) => {
    try {
      await runMutation(() => patchRuruvMode(next), { id: 'patch-ruruv-mode', errorNotice: false });
      await refreshRuruvConfig();
    } catch (e) {
      pushNotice.error(e);
    }
  };
  // A mode the page does not know is put back to "rule" once.
  const fixed = useRef(false);
  useEffect(() => {
    if (configured !== 'unknown' || fixed.current) return;
    fixed.current = true;
    void changeMode('rule');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [configured]);

  const setChain = (on: boolean) => {
    setChainMode(on);
    try {
      localStorage.setItem(CHAIN_ENABLED_KEY, on ? 'true' : 'false');
    } catch {
      // Kept for this session only.
    }
  };
  const turnChainOff = async () => {
    try {
      const { ok } = await runMutation(() => updateProxyChainConfigInRuntime(null), {
        id: 'update-proxy-chain-runtime',
        errorNotice: false,
      });
      if (!ok) return;
      setChain(false);
    } catch (e) {
      pushNotice.error(e);
    }
  };

  const hasRows = useMemo(() => (proxyView ? hasVisibleGroup(proxyView, mode) : false), [proxyView, mode]);
  const state = bodyState({
    mode,
    profiles,
    proxyViewPending: isProxyViewPending,
    runStateKnown: !isRunningModePending,
    hasRows: chainMode ? true : hasRows,
    runningMode,
    proxyViewError: isProxyViewError,
  });

  const title = chainMode ? (
    <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center' }}>
      {t('proxies.page.title.chain')}
      <HintIcon title={t('proxies.page.chain.warning')} icon={<WarningAmberRounded fontSize="inherit" color="warning" />} />
    </Box>
  ) : (
    t('proxies.page.title.default')
  );

  const header = (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
      <ProviderButton />
      <ButtonGroup size="small" data-testid="mode-buttons">
        {MODES.map((m) => (
          <Button
            key={m}
            data-mode={m}
            variant={m === mode ? 'contained' : 'outlined'}
            onClick={() => void changeMode(m)}
            sx={{ textTransform: 'capitalize' }}
          >
            {t(`proxies.page.modes.${m}`)}
          </Button>
        ))}
      </ButtonGroup>
      <Button
        size="small"
        data-testid="chain-toggle"
        variant={chainMode ? 'contained' : 'outlined'}
        sx={{ textTransform: 'none' }}
        onClick={() => (chainMode ? void turnChainOff() : setConfirmChain(true))}
      >
        {t('proxies.page.chain.toggle')}
      </Button>
    </Box>
  );

  let body;
  if (state.kind === 'direct') body = <EmptyState text={t('proxies.page.labels.directMode')} />;
  else if (state.kind === 'loading') body = <LoadingDots />;
  else if (state.kind === 'empty') body = <EmptyPanel reason={state.reason} />;
  else if (chainMode)
    body = (
      <Suspense fallback={<LoadingDots />}>
        <ChainView mode={mode} onClose={turnChainOff} />
      </Suspense>
    );
  else body = <GroupList view={proxyView!} mode={mode} profile={profiles?.current ?? ''} />;

  return (
    <BasePage title={title} header={header} full contentStyle={{ height: '100%' }}>
      <Box
        className="tw-rows"
        sx={{ height: '100%', px: 1.5, pt: 1, boxSizing: 'border-box' }}
        data-testid="proxies-page"
        data-mode={mode}
      >
        <ThemeStyleSheet css={pageRowCss} />
        {body}
      </Box>
      <DialogFrame
        open={confirmChain}
        title={t('proxies.page.chain.toggle')}
        okBtn={t('proxies.page.chain.confirmEnable')}
        cancelBtn={t('proxies.page.chain.keepDisabled')}
        contentSx={{ width: narrow ? 320 : 420 }}
        onOk={() => {
          setConfirmChain(false);
          setChain(true);
        }}
        onCancel={() => setConfirmChain(false)}
        onClose={() => setConfirmChain(false)}
      >
        <Typography variant="body2">{t('proxies.page.chain.warning')}</Typography>
      </DialogFrame>
    </BasePage>
  );
}
