import { Box, darken, lighten, Stack, type SxProps, type Theme, Typography } from '@mui/material';
import { type ReactNode, useState } from 'react';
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
import { useAppRefreshers } from '../../../providers/app-data';
import { useProfiles } from '../../../providers/profiles';
import { updateProfile } from '../../../services/cmds';
import { runMutation, useLockFn } from '../../../services/mutation';
import { pushNotice } from '../../../services/notice';
import { openWebUrl } from '../../../services/open-url';
import { useT } from '../../../services/use-t';
import { parseTraffic } from '../../../utils/size';
import { HomeCard } from '../HomeCard';
import { formatDate, formatDateTime, hasUpdateTime, sourceHost, usedPercent } from '../logic';

const size = (n: number) => parseTraffic(n).join('');

function open(url: string) {
  openWebUrl(url).catch((e) => pushNotice.error(e));
}

// A text button drawn as the component library's button link, underlined on hover.
function TextLink({ onClick, sx, children }: { onClick: () => void; sx?: SxProps<Theme>; children: ReactNode }) {
  return (
    <Box
      component="button"
      type="button"
      onClick={onClick}
      sx={[
        {
          position: 'relative',
          m: 0,
          p: 0,
          border: 0,
          borderRadius: 0,
          outline: 0,
          background: 'transparent',
          cursor: 'pointer',
          userSelect: 'none',
          verticalAlign: 'middle',
          appearance: 'none',
          font: 'inherit',
          color: 'primary.main',
          textDecoration: 'none',
          '&:hover': { textDecoration: 'underline' },
          '&:focus-visible': { outline: 'auto' },
        },
        ...(Array.isArray(sx) ? sx : sx ? [sx] : []),
      ]}
    >
      {children}
    </Box>
  );
}

function Row({ icon, label, children, testId }: { icon: ReactNode; label: string; children: ReactNode; testId: string }) {
  return (
    <Stack
      direction="row"
      alignItems="center"
      spacing={1}
      data-testid={testId}
      sx={{ '& > svg': { fontSize: 16, color: 'text.secondary' } }}
    >
      {icon}
      <Typography variant="body2" noWrap>
        {label}: {children}
      </Typography>
    </Stack>
  );
}

// The share used, drawn as the component library's determinate progress bar without its
// module (which carries the animated kinds as well).
function UsageBar({ percent }: { percent: number }) {
  const value = Math.min(100, Math.max(0, percent));
  return (
    <Box
      role="progressbar"
      aria-valuenow={Math.round(value)}
      aria-valuemin={0}
      aria-valuemax={100}
      sx={(theme) => ({
        position: 'relative',
        overflow: 'hidden',
        height: 8,
        borderRadius: '4px',
        backgroundColor:
          theme.palette.mode === 'light' ? lighten(theme.palette.primary.main, 0.62) : darken(theme.palette.primary.main, 0.5),
      })}
    >
      <Box
        sx={{
          position: 'absolute',
          inset: 0,
          bgcolor: 'primary.main',
          transformOrigin: 'left',
          transition: 'transform .4s linear',
        }}
        style={{ transform: `translateX(${value - 100}%)` }}
      />
    </Box>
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
        <Box
          role="button"
          data-testid="profile-import-prompt"
          onClick={() => navigate('/profile')}
          sx={{ cursor: 'pointer', textAlign: 'center', py: 2, '&:hover': { opacity: 0.8 } }}
        >
          <FileUpload sx={{ fontSize: 48, color: 'info.main' }} />
          <Typography variant="h6">
            {t('home.components.profile.import')} {t('home.components.profile.title')}
          </Typography>
          <Typography variant="body2" color="text.secondary">
            {t('home.components.profile.clickToImport')}
          </Typography>
        </Box>
      </HomeCard>
    );
  }

  const name = current.name ?? current.uid ?? '';
  const home = typeof current.home === 'string' && current.home ? current.home : undefined;
  const host = sourceHost(current.url);
  const extra = current.extra;
  const percent = usedPercent(extra);
  const title = home ? (
    <TextLink
      onClick={() => open(home)}
      sx={{ fontSize: 18, fontWeight: 500, display: 'inline-flex', alignItems: 'center', gap: 0.5 }}
    >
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
          <Box role="button" onClick={() => void update()} sx={{ cursor: 'pointer' }}>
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
          </Box>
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
            <Box>
              <Typography variant="caption" data-testid="profile-percent">
                {percent}%
              </Typography>
              <UsageBar percent={percent} />
            </Box>
          </>
        )}
      </Stack>
    </HomeCard>
  );
}
