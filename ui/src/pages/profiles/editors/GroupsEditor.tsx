import { Box, MenuItem, Stack, TextField, Typography } from '@mui/material';
import { useEffect, useMemo, useState } from 'react';

import { ToggleSwitch } from '../../../components/base/ToggleSwitch';
import { getNetworkInterfaces } from '../../../services/cmds';
import { pushNotice } from '../../../services/notice';
import { useT } from '../../../services/use-t';
import { ProxyRow } from './ProxiesEditor';
import { AddButtons, SeqEditorFrame } from './SeqEditorFrame';
import {
  addGroup,
  BUILTIN_POLICIES,
  EXCLUDE_TYPES,
  GROUP_TYPES,
  initialGroupForm,
  keysAcross,
  type Mapping,
  proxyChoices,
  readSeqMap,
  visibleEntries,
} from './seq-logic';
import { listOf, useContextDocs } from './use-context-docs';
import { type SeqEditorProps, useSeqEditor } from './use-seq-editor';

interface Props extends SeqEditorProps {
  profileUid: string;
  groupsUid: string;
  proxiesUid?: string;
  mergeUid?: string;
}

const GROUPS_EDITOR = 'profiles.modals.groupsEditor';

function GroupIcon({ icon }: { icon: unknown }) {
  if (typeof icon !== 'string' || icon === '') return null;
  const src = icon.startsWith('<svg')
    ? `data:image/svg+xml;base64,${btoa(String.fromCharCode(...new TextEncoder().encode(icon)))}`
    : icon;
  if (!icon.startsWith('http') && !icon.startsWith('data') && !icon.startsWith('<svg')) return null;
  return <Box component="img" src={src} alt="" sx={{ width: 32, height: 32, borderRadius: '6px', objectFit: 'contain' }} />;
}

const SWITCHES = ['include-all', 'include-all-proxies', 'include-all-providers', 'lazy', 'disable-udp', 'hidden'];

export default function GroupsEditor(p: Props) {
  const t = useT();
  const tGroupsEditor = useT(GROUPS_EDITOR);
  const ed = useSeqEditor<Mapping>('groups', p.groupsUid, p, (e) => console.error('[GroupsEditorViewer] yaml.dump failed:', e));
  const ctx = useContextDocs(p.open, [p.profileUid, p.proxiesUid, p.mergeUid, 'Merge']);
  const [match, setMatch] = useState<(s: string) => boolean>(() => () => true);
  const [form, setForm] = useState<Mapping>(initialGroupForm);
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [interfaces, setInterfaces] = useState<string[]>([]);

  useEffect(() => {
    if (!p.open) return;
    getNetworkInterfaces().then(
      (list) => setInterfaces(Array.isArray(list) ? list : []),
      (e) => console.warn('[GroupsEditorViewer] network interfaces:', e),
    );
  }, [p.open]);

  const [profile, proxiesDocRaw, merge, globalMerge] = ctx ?? [{}, {}, {}, {}];
  const own = useMemo(() => listOf(profile, 'proxy-groups') as Mapping[], [profile]);
  const choices = useMemo(
    () => proxyChoices(ed.doc, own, readSeqMap('proxies', proxiesDocRaw), listOf(profile, 'proxies')),
    [ed.doc, own, proxiesDocRaw, profile],
  );
  const providers = useMemo(() => keysAcross('proxy-providers', profile, merge, globalMerge), [profile, merge, globalMerge]);
  const entries = useMemo(() => visibleEntries('groups', ed.doc, own, match), [ed.doc, own, match]);

  const set = (key: string, value: unknown) => setForm((f) => ({ ...f, [key]: value }));
  const add = (where: 'prepend' | 'append') => {
    const r = addGroup(ed.doc, own, where, form);
    if (!r.ok) {
      pushNotice.error(`${GROUPS_EDITOR}.errors.${r.error === 'Group Name Required' ? 'nameRequired' : 'nameExists'}`);
      return;
    }
    ed.setDoc(r.doc);
  };
  const label = (k: string) => tGroupsEditor(`fields.${k}`);
  const text = (key: string, extra: object = {}) => (
    <TextField
      size="small"
      fullWidth
      label={label(key)}
      value={typeof form[key] === 'string' ? form[key] : ''}
      onChange={(e) => set(key, e.target.value)}
      slotProps={{ htmlInput: { 'data-testid': `group-${key}` } }}
      {...extra}
    />
  );
  const numeric = (key: string, placeholder: string, unit?: string) => (
    <TextField
      size="small"
      fullWidth
      type="number"
      label={label(key)}
      placeholder={placeholder}
      value={typed[key] ?? ''}
      onChange={(e) => {
        setTyped((s) => ({ ...s, [key]: e.target.value }));
        set(key, e.target.value === '' ? undefined : parseInt(e.target.value, 10));
      }}
      slotProps={{ input: unit ? { endAdornment: <Typography sx={{ fontSize: 13, ml: 1 }}>{unit}</Typography> } : undefined }}
    />
  );
  const multi = (key: string, options: string[], labelOf: (o: string) => string = (o) => o) => {
    const raw = form[key];
    const value = Array.isArray(raw) ? (raw as string[]) : typeof raw === 'string' && raw ? raw.split('|') : [];
    return (
      <TextField
        select
        size="small"
        fullWidth
        label={label(key)}
        value={value}
        onChange={(e) => {
          const v = e.target.value as unknown as string[];
          set(key, key === 'exclude-type' ? (v.length ? v.join('|') : undefined) : v);
        }}
        slotProps={{ select: { multiple: true, MenuProps: { slotProps: { paper: { sx: { maxHeight: 360 } } } } } }}
        data-testid={`group-${key}`}
      >
        {options.map((o) => (
          <MenuItem key={o} value={o}>
            {labelOf(o)}
          </MenuItem>
        ))}
      </TextField>
    );
  };

  const formView = (
    <Stack spacing={1.5}>
      <TextField
        select
        size="small"
        fullWidth
        label={label('type')}
        value={form.type}
        onChange={(e) => set('type', e.target.value)}
      >
        {GROUP_TYPES.map((g) => (
          <MenuItem key={g} value={g}>
            {tGroupsEditor(`types.${g}`)}
          </MenuItem>
        ))}
      </TextField>
      {text('name', { required: true, error: !form.name })}
      {text('icon')}
      {multi('proxies', choices, (o) => (BUILTIN_POLICIES.includes(o) ? t(`profiles.modals.rulesEditor.policies.${o}`) : o))}
      {multi('use', providers)}
      {text('url', { placeholder: 'http://www.gstatic.com/generate_204' })}
      <TextField
        size="small"
        fullWidth
        label={label('expected-status')}
        placeholder="*"
        value={typed['expected-status'] ?? ''}
        onChange={(e) => {
          setTyped((s) => ({ ...s, 'expected-status': e.target.value }));
          set('expected-status', e.target.value === '' ? undefined : parseInt(e.target.value, 10));
        }}
      />
      {numeric('interval', '300', tGroupsEditor('units.seconds'))}
      {numeric('timeout', '5000', tGroupsEditor('units.ms'))}
      {numeric('max-failed-times', '5')}
      <TextField
        select
        size="small"
        fullWidth
        label={label('interface-name')}
        value={typeof form['interface-name'] === 'string' ? form['interface-name'] : ''}
        onChange={(e) => set('interface-name', e.target.value || undefined)}
      >
        {interfaces.map((n) => (
          <MenuItem key={n} value={n}>
            {n}
          </MenuItem>
        ))}
      </TextField>
      {numeric('routing-mark', '')}
      {text('filter')}
      {text('exclude-filter')}
      {multi('exclude-type', EXCLUDE_TYPES)}
      {SWITCHES.map((key) => (
        <Box key={key} sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
          <Typography>{label(key)}</Typography>
          <ToggleSwitch checked={!!form[key]} onChange={(_, v) => set(key, v)} />
        </Box>
      ))}
      <AddButtons texts={GROUPS_EDITOR} testid="group" onAdd={(where) => add(where)} />
    </Stack>
  );

  return (
    <SeqEditorFrame
      open={p.open}
      title={tGroupsEditor('title')}
      kind="groups"
      editor={ed}
      form={formView}
      entries={entries}
      onSearch={(m) => setMatch(() => m)}
      onClose={p.onClose}
      renderEntry={(e) => (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <GroupIcon icon={e.value.icon} />
          <Box sx={{ flex: 1, minWidth: 0 }}>
            <ProxyRow value={e.value} />
          </Box>
        </Box>
      )}
    />
  );
}
