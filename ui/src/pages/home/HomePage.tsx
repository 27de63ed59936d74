import { type ComponentType, type CSSProperties, Suspense, useEffect, useMemo, useRef, useState } from 'react';

import { FeaturedPlayListOutlined, HelpOutlineRounded, HomeRepairServiceRounded } from '../../components/base/glyphs';
import { IconButton } from '../../components/base/Button';
import { Hint } from '../../components/base/Hint';
import { BasePage } from '../../components/base/BasePage';
import { useProfiles } from '../../providers/profiles';
import { usePelmar } from '../../providers/settings';
import { entryLightweightMode } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { openWebUrl } from '../../services/open-url';
import { trial } from '../../services/trial';
import { useT } from '../../services/use-t';
import { lazyThemed } from '../../theme/lazy-themed';
import { CurrentProxyCard } from './cards/CurrentProxyCard';
import { NetworkSettingsCard } from './cards/NetworkSettingsCard';
import { ProfileCard } from './cards/ProfileCard';
import { ProxyModeCard } from './cards/ProxyModeCard';
import { TestCard } from './cards/TestCard';
import { TrafficCard } from './cards/TrafficCard';
import { CARD_WIDTH, type CardKey, cardFlags, visibleCards } from './logic';

export const MANUAL_URL = 'https://docs.tarnwick.org/guide/';

// The information cards are their own modules.
const loaders = {
  ip: () => import('./cards/IpInfoCard'),
  ruruvinfo: () => import('./cards/RuruvInfoCard'),
  systeminfo: () => import('./cards/SystemInfoCard'),
};
// Shown only after a click: loaded when the pointer or focus reaches its button.
const loadSettingsDialog = () => import('./HomeSettingsDialog');
const HomeSettingsDialog = lazyThemed(() => loadSettingsDialog().then((m) => ({ default: m.HomeSettingsDialog })));
const IpInfoCard = lazyThemed(loaders.ip);
const RuruvInfoCard = lazyThemed(loaders.ruruvinfo);
const SystemInfoCard = lazyThemed(loaders.systeminfo);

const placeholder = <div className="MuiBox-root home-card-placeholder" />;

const CARDS: Partial<Record<CardKey, { component: ComponentType; lazy?: boolean }>> = {
  profile: { component: ProfileCard },
  proxy: { component: CurrentProxyCard },
  network: { component: NetworkSettingsCard },
  mode: { component: ProxyModeCard },
  traffic: { component: TrafficCard },
  test: { component: TestCard },
  ip: { component: IpInfoCard, lazy: true },
  ruruvinfo: { component: RuruvInfoCard, lazy: true },
  systeminfo: { component: SystemInfoCard, lazy: true },
};

export default function HomePage() {
  const t = useT();
  const { settings, patch } = usePelmar();
  const [settingsOpen, setSettingsOpen] = useState(false);
  // Once opened it stays mounted, so that closing plays out as before.
  const [settingsUsed, setSettingsUsed] = useState(false);
  const flags = useMemo(() => cardFlags(settings), [settings]);
  const shown = visibleCards(flags).filter((k) => CARDS[k]);
  const { profiles, mutateProfiles } = useProfiles();
  // The list as it stands when the page mounts; one still loading counts as empty.
  const hadProfiles = useRef((profiles?.items?.length ?? 0) > 0);
  const reloadProfiles = useRef(mutateProfiles);
  reloadProfiles.current = mutateProfiles;
  useEffect(() => {
    void trial.trialBoot(hadProfiles.current).then(() => reloadProfiles.current());
  }, []);

  const lightweight = () =>
    runMutation(entryLightweightMode, { id: 'entry-lightweight-mode', errorNotice: false }).catch((e) =>
      console.error('[HomePage] entering lightweight mode failed', e),
    );
  const manual = () => openWebUrl(MANUAL_URL).catch((e) => pushNotice.error(e));

  return (
    <BasePage
      title={t('home.page.title')}
      contentStyle={{ padding: 16 }}
      header={
        <div className="MuiBox-root home-actions">
          <Hint title={t('home.page.tooltips.lightweightMode')}>
            <IconButton size="small" data-testid="lightweight-mode" onClick={() => void lightweight()}>
              <HomeRepairServiceRounded />
            </IconButton>
          </Hint>
          <Hint title={t('home.page.tooltips.manual')}>
            <IconButton size="small" data-testid="manual" onClick={() => void manual()}>
              <HelpOutlineRounded />
            </IconButton>
          </Hint>
          <Hint title={t('home.page.tooltips.settings')}>
            <IconButton
              size="small"
              data-testid="home-settings"
              onPointerEnter={() => void loadSettingsDialog()}
              onFocus={() => void loadSettingsDialog()}
              onClick={() => {
                setSettingsUsed(true);
                setSettingsOpen(true);
              }}
            >
              <FeaturedPlayListOutlined />
            </IconButton>
          </Hint>
        </div>
      }
    >
      <div data-testid="home-grid" className="MuiBox-root home-grid">
        {shown.map((k) => {
          const { component: Card, lazy: isLazy } = CARDS[k]!;
          const width = CARD_WIDTH[k];
          return (
            <div key={k} data-card={k} className="MuiBox-root home-grid__cell" style={{ '--span': width } as CSSProperties}>
              {isLazy ? (
                <Suspense fallback={placeholder}>
                  <Card />
                </Suspense>
              ) : (
                <Card />
              )}
            </div>
          );
        })}
      </div>
      {settingsUsed && (
        <Suspense fallback={null}>
          <HomeSettingsDialog
            open={settingsOpen}
            flags={flags}
            onSave={async (next) => {
              await patch({ home_cards: next });
            }}
            onClose={() => setSettingsOpen(false)}
          />
        </Suspense>
      )}
    </BasePage>
  );
}
