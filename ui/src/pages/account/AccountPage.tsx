import { Box, Button, LinearProgress, Stack, TextField, Typography } from '@mui/material';
import { useCallback, useEffect, useState } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { errorText } from '../../services/failure';
import { openWebUrl } from '../../services/open-url';
import { type CheckinStatus, type Quota, trial, type TrialClient, type TrialConfig } from '../../services/trial';
import { useT } from '../../services/use-t';
import { quotaView } from './logic';

export function AccountView({ client }: { client: TrialClient }) {
  const t = useT();
  const [quota, setQuota] = useState<Quota | null>(null);
  const [status, setStatus] = useState<CheckinStatus | null>(null);
  const [config, setConfig] = useState<TrialConfig | null>(null);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [link, setLink] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');

  const load = useCallback(async () => {
    if (!client.hasDeviceToken()) return;
    try {
      setQuota(await client.getQuota());
      setStatus(await client.getCheckinStatus());
    } catch (e) {
      setMessage(errorText(e) ?? '');
    }
  }, [client]);
  useEffect(() => {
    void load();
  }, [load]);

  // One action at a time; a failure shows its message and keeps what earlier steps stored.
  const act = (work: () => Promise<void>) => async () => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setMessage(errorText(e) ?? '');
    } finally {
      setBusy(false);
    }
  };

  const claimTrial = act(async () => {
    setMessage('');
    if (!client.hasDeviceToken()) await client.registerDevice();
    const c = await client.fetchTrialConfig();
    setConfig(c);
    if (c.subscription_url) await client.importSubscription(c.subscription_url);
    if (c.quota) setQuota(c.quota);
    setMessage('试用已激活并导入订阅');
    await load();
  });
  const checkIn = act(async () => {
    const r = await client.checkIn();
    setMessage(r.message || (r.ok ? '签到成功' : '无法签到'));
    if (r.quota) setQuota(r.quota);
    await load();
  });
  const refresh = act(async () => {
    const c = await client.fetchTrialConfig();
    setConfig(c);
    if (c.subscription_url) await client.importSubscription(c.subscription_url);
    setMessage('订阅已刷新');
  });
  const importPasted = act(async () => {
    const url = link.trim();
    if (!url) return;
    await client.importSubscription(url);
    setMessage('已导入粘贴的订阅');
  });
  const claim = act(async () => {
    const r = await client.claimAccount(email.trim(), password);
    setMessage(`绑定成功,可登录 ${r.panel_url}`);
  });
  const buy = () => void openWebUrl(config?.site?.current || client.site()).catch(() => {});

  const view = quotaView(quota);
  const checkinLabel = status?.checked_today ? `今日已签到(连击 ${status.streak ?? 0})` : '每日签到';
  return (
    <BasePage title="账号与福利">
      <Stack spacing={1.5} sx={{ p: 1, maxWidth: 560 }} data-testid="account-page">
        {!client.configured() && (
          <Typography color="text.secondary" data-testid="account-unconfigured">
            {t('shared.statuses.trialServiceMissing')}
          </Typography>
        )}
        {busy && <LinearProgress data-testid="account-busy" />}
        <Typography data-testid="account-traffic">
          流量: {view.used} / {view.total} GB
        </Typography>
        <LinearProgress variant="determinate" value={view.percent} data-testid="account-bar" />
        {quota?.expires_at && <Typography data-testid="account-expires">到期: {quota.expires_at}</Typography>}
        <Stack spacing={1}>
          <Button variant="contained" disabled={busy} onClick={() => void claimTrial()} data-testid="account-claim-trial">
            领取试用 / 导入订阅
          </Button>
          <Button
            variant="outlined"
            disabled={busy || status?.checked_today === true}
            onClick={() => void checkIn()}
            data-testid="account-checkin"
          >
            {checkinLabel}
          </Button>
          <Button variant="outlined" disabled={busy} onClick={buy} data-testid="account-buy">
            购买流量(官网)
          </Button>
          <Button variant="outlined" disabled={busy} onClick={() => void refresh()} data-testid="account-refresh">
            刷新订阅
          </Button>
        </Stack>
        <TextField
          fullWidth
          size="small"
          label="粘贴订阅链接"
          value={link}
          onChange={(e) => setLink(e.target.value)}
          slotProps={{ htmlInput: { 'data-testid': 'account-link' } }}
        />
        <Button variant="outlined" disabled={busy} onClick={() => void importPasted()} data-testid="account-import-link">
          导入粘贴的链接
        </Button>
        <TextField
          fullWidth
          size="small"
          label="绑定邮箱"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          slotProps={{ htmlInput: { 'data-testid': 'account-email' } }}
        />
        <TextField
          fullWidth
          size="small"
          type="password"
          label="密码(≥8位)"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          slotProps={{ htmlInput: { 'data-testid': 'account-password' } }}
        />
        <Button variant="outlined" disabled={busy} onClick={() => void claim()} data-testid="account-bind">
          绑定邮箱
        </Button>
        {message && (
          <Box sx={{ color: 'primary.main' }} data-testid="account-message">
            {message}
          </Box>
        )}
      </Stack>
    </BasePage>
  );
}

export default function AccountPage() {
  return <AccountView client={trial} />;
}
