import { darken, lighten } from '@mui/material/styles';
import { type CSSProperties, type ReactNode, useState } from 'react';
import { useNavigate } from 'react-router';

import {
  CloudUpload,
  DataUsage,
  DnsOutlined,
  Event,
  FileUpload,
  Launch,
  Link as LinkIcon,
  Update,
} from '../../../components/base/glyphs';
import { Button } from '../../../components/base/Button';
import { Stack, Text } from '../../../components/base/plain';
import { useAppRefreshers } from '../../../providers/app-data';
import { useProfiles } from '../../../providers/profiles';
import { updateProfile } from '../../../services/cmds';
import { runMutation, useLockFn } from '../../../services/mutation';
import { pushNotice } from '../../../services/notice';
import { openWebUrl } from '../../../services/open-url';
import { useT } from '../../../services/use-t';
import { usePalette } from '../../../theme/app-theme';
import { parseTraffic } from '../../../utils/size';
import { HomeCard } from '../HomeCard';
import { formatDate, formatDateTime, hasUpdateTime, sourceHost, usedPercent } from '../logic';

const size = (n: number) => parseTraffic(n).join('');

function open(url: string) {
  openWebUrl(url).catch((e) => pushNotice.error(e));
}

// A text button drawn as the component library's button link, underlined on hover.
function TextLink({ onClick, className, children }: { onClick: () => void; className?: string; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={className ? `MuiBox-root text-link ${className}` : 'MuiBox-root text-link'}
    >
      {children}
    </button>
  );
}

function Row({ icon, label, children, testId }: { icon: ReactNode; label: string; children: ReactNode; testId: string }) {
  return (
    <Stack direction="row" alignItems="center" spacing={1} data-testid={testId} className="profile-row">
      {icon}
      <Text variant="body2" noWrap>
        {label}: {children}
      </Text>
    </Stack>
  );
}

// The share used, drawn as the component library's determinate progress bar without its
// module (which carries the animated kinds as well).
function UsageBar({ percent }: { percent: number }) {
  const value = Math.min(100, Math.max(0, percent));
  const palette = usePalette();
  const track = palette.mode === 'light' ? lighten(palette.primary.main, 0.62) : darken(palette.primary.main, 0.5);
  return (
    <div
      role="progressbar"
      aria-valuenow={Math.round(value)}
      aria-valuemin={0}
      aria-valuemax={100}
      className="MuiBox-root usage-bar"
      style={{ '--usage-track': track } as CSSProperties}
    >
      <div className="MuiBox-root usage-bar__fill" style={{ transform: `translateX(${value - 100}%)` }} />
    </div>
  );
}

export function ProfileCard() {
  const t = useT();
  const navigate = useNavigate();
  const { current, mutateProfiles } = useProfiles();
  const { refreshAll } = useAppRefreshers();
  const [updating, setUpdating] = useState(false);

  const update = useLockFn(async () => {
    if (!current?.uid) return;
    setUpdating(true);
    try {
      await runMutation(() => updateProfile(current.uid!, current.option ?? null), {
        id: `update-profile:${current.uid}`,
        errorNotice: false,
      });
      await mutateProfiles();
      await refreshAll();
    } catch (e) {
      pushNotice.error(e, 3000);
    } finally {
      setUpdating(false);
    }
  });

  if (!current) {
    return (
      <HomeCard title={t('home.components.profile.title')} icon={<CloudUpload />} iconColor="info" testId="home-card-profile">
        <div
          role="button"
          data-testid="profile-import-prompt"
          onClick={() => navigate('/profile')}
          className="MuiBox-root profile-import"
        >
          <FileUpload sx={{ fontSize: 48, color: 'info.main' }} />
          <Text variant="h6">
            {t('home.components.profile.import')} {t('home.components.profile.title')}
          </Text>
          <Text variant="body2" color="text.secondary">
            {t('home.components.profile.clickToImport')}
          </Text>
        </div>
      </HomeCard>
    );
  }

  const name = current.name ?? current.uid ?? '';
  const home = typeof current.home === 'string' && current.home ? current.home : undefined;
  const host = sourceHost(current.url);
  const extra = current.extra;
  const percent = usedPercent(extra);
  const title = home ? (
    <TextLink onClick={() => open(home)} className="text-link--title">
      {name}
      <Launch sx={{ fontSize: 14 }} />
    </TextLink>
  ) : (
    name
  );
  return (
    <HomeCard
      title={title}
      icon={<CloudUpload />}
      iconColor="info"
      testId="home-card-profile"
      action={
        <Button size="small" variant="outlined" startIcon={<DnsOutlined />} onClick={() => navigate('/profile')}>
          {t('home.components.profile.title')}
        </Button>
      }
    >
      <Stack spacing={1.25}>
        {host && (
          <Row icon={<LinkIcon />} label={t('home.components.profile.from')} testId="profile-from">
            {home ? <TextLink onClick={() => open(home)}>{host}</TextLink> : host}
          </Row>
        )}
        {hasUpdateTime(current) && (
          <div role="button" onClick={() => void update()} className="MuiBox-root" style={{ cursor: 'pointer' }}>
            <Row
              icon={
                <Update
                  data-testid="profile-update-icon"
                  data-spinning={updating ? 'true' : 'false'}
                  className={updating ? 'tw-spin' : undefined}
                />
              }
              label={t('home.components.profile.updateTime')}
              testId="profile-updated"
            >
              {formatDateTime(current.updated!)}
            </Row>
          </div>
        )}
        {extra && (
          <>
            <Row icon={<DataUsage />} label={t('home.components.profile.usedTotal')} testId="profile-usage">
              {size((extra.upload ?? 0) + (extra.download ?? 0))} / {size(extra.total ?? 0)}
            </Row>
            {extra.expire > 0 && (
              <Row icon={<Event />} label={t('home.components.profile.expireTime')} testId="profile-expire">
                {formatDate(extra.expire)}
              </Row>
            )}
            <div className="MuiBox-root">
              <Text variant="caption" data-testid="profile-percent">
                {percent}%
              </Text>
              <UsageBar percent={percent} />
            </div>
          </>
        )}
      </Stack>
    </HomeCard>
  );
}
