// The editors open from a profile's menu and the global items; each is fetched when first opened.
import { lazy, Suspense } from 'react';

import type { PrfItem } from '../../../services/cmds';
import { useT } from '../../../services/use-t';
import { EnhanceOrderNotice } from '../EnhanceOrderNotice';

const FileEditor = lazy(() => import('./FileEditor'));
const RulesEditor = lazy(() => import('./RulesEditor'));
const ProxiesEditor = lazy(() => import('./ProxiesEditor'));
const GroupsEditor = lazy(() => import('./GroupsEditor'));

export type ProfileEditorKey = 'editFile' | 'editRules' | 'editProxies' | 'editGroups' | 'extendConfig' | 'extendScript';

export const DEFAULT_SCRIPT =
  '// Define main function (script entry)\n\nfunction main(config, profileName) {\n  return config;\n}\n';

interface Props {
  which: ProfileEditorKey | null;
  item: PrfItem;
  onSave: (prev: string, next: string) => void;
  onClose: () => void;
}

export function ProfileEditors({ which, item, onSave, onClose }: Props) {
  const t = useT();
  if (!which) return null;
  const uid = item.uid ?? '';
  const o = item.option ?? {};
  const common = { open: true, onSave, onClose };
  let view = null;
  switch (which) {
    case 'editFile':
      view = (
        <FileEditor
          {...common}
          uid={uid}
          title={t('profiles.components.menu.editFile')}
          language="yaml"
          path={`profile:${uid}.yaml`}
        />
      );
      break;
    case 'extendConfig':
      view = o.merge ? (
        <FileEditor
          {...common}
          uid={o.merge}
          title={t('profiles.components.menu.extendConfig')}
          description={<EnhanceOrderNotice stage="profileMerge" />}
          language="yaml"
          path={`merge:${o.merge}.yaml`}
        />
      ) : null;
      break;
    case 'extendScript':
      view = o.script ? (
        <FileEditor
          {...common}
          uid={o.script}
          title={t('profiles.components.menu.extendScript')}
          description={<EnhanceOrderNotice stage="profileScript" />}
          language="javascript"
          path={`script:${o.script}.js`}
        />
      ) : null;
      break;
    case 'editRules':
      view = o.rules ? (
        <RulesEditor
          {...common}
          profileUid={uid}
          rulesUid={o.rules}
          groupsUid={o.groups ?? undefined}
          mergeUid={o.merge ?? undefined}
        />
      ) : null;
      break;
    case 'editProxies':
      view = o.proxies ? <ProxiesEditor {...common} profileUid={uid} proxiesUid={o.proxies} /> : null;
      break;
    case 'editGroups':
      view = o.groups ? (
        <GroupsEditor
          {...common}
          profileUid={uid}
          groupsUid={o.groups}
          proxiesUid={o.proxies ?? undefined}
          mergeUid={o.merge ?? undefined}
        />
      ) : null;
      break;
  }
  return <Suspense fallback={null}>{view}</Suspense>;
}

export function GlobalItemEditor({
  uid,
  title,
  onSave,
  onClose,
}: {
  uid: 'Merge' | 'Script';
  title: string;
  onSave: (prev: string, next: string) => void;
  onClose: () => void;
}) {
  const merge = uid === 'Merge';
  return (
    <Suspense fallback={null}>
      <FileEditor
        open
        uid={uid}
        title={title}
        description={<EnhanceOrderNotice stage={merge ? 'globalMerge' : 'globalScript'} />}
        language={merge ? 'yaml' : 'javascript'}
        path={`profile-more:${merge ? 'Merge.yaml' : 'Script.js'}`}
        defaultText={merge ? undefined : DEFAULT_SCRIPT}
        onSave={onSave}
        onClose={onClose}
      />
    </Suspense>
  );
}
