import {
  Alert,
  Box,
  Button,
  List,
  ListItem,
  ListItemText,
  ListSubheader,
  MenuItem,
  Select,
  TextField,
  Typography,
} from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { forwardRef, type ReactNode, useRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { CodeEditor } from '../../components/editor/CodeEditor';
import { ToggleSwitch } from '../../components/base/ToggleSwitch';
import { useProfiles } from '../../providers/profiles';
import { usePelmar } from '../../providers/settings';
import { applyDnsConfig, getDnsConfigContent, saveDnsConfig, validateDnsConfig, type YamlMapping } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { useT } from '../../services/use-t';
import {
  defaultDnsDocument,
  documentFromEditor,
  documentFromForm,
  type DnsForm,
  dnsOverrideOn,
  formFromDocument,
  openingState,
  validationMessage,
  yamlOf,
} from './dns-logic';
import { type DialogHandle, useDialogFrame } from './frame';

const DNS = 'settings.modals.dns';
const DNS_FIELDS = DNS + '.fields.';
const CONFIG_ERROR = DNS + '.messages.configError';

type Bools = { [K in keyof DnsForm]: DnsForm[K] extends boolean ? K : never }[keyof DnsForm];
type Texts = { [K in keyof DnsForm]: DnsForm[K] extends string ? K : never }[keyof DnsForm];

export const DnsDialog = forwardRef<DialogHandle>(function DnsDialog(_, ref) {
  const t = useT();
  const tDns = useT(DNS);
  const client = useQueryClient();
  const { settings } = usePelmar();
  const { profiles } = useProfiles();
  const [loading, setLoading] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [form, setForm] = useState<DnsForm>(() => formFromDocument(defaultDnsDocument()));
  const [editor, setEditor] = useState('');
  const [saving, setSaving] = useState(false);
  const running = useRef(false);

  const load = async () => {
    setLoading(true);
    try {
      const state = openingState(await getDnsConfigContent());
      if (state.form) setForm(state.form);
      setEditor(state.editor);
    } catch (e) {
      console.error('[DnsDialog] Failed to initialize DNS config', e);
      const d = defaultDnsDocument();
      setForm(formFromDocument(d));
      setEditor(yamlOf(d));
    } finally {
      setLoading(false);
    }
  };
  const onOpen = () => {
    void load();
  };
  const dialog = useDialogFrame('dns-viewer', ref, onOpen);

  const set = <K extends keyof DnsForm>(k: K, v: DnsForm[K]) => setForm((f) => ({ ...f, [k]: v }));

  const switchMode = () => {
    if (!advanced) {
      setEditor(yamlOf(documentFromForm(form)));
    } else {
      try {
        const doc = documentFromEditor(editor);
        setForm(formFromDocument(doc));
      } catch {
        pushNotice.error(DNS + '.errors.invalidYaml');
      }
    }
    setAdvanced((a) => !a);
  };

  const reset = () => {
    const d = defaultDnsDocument();
    setForm(formFromDocument(d));
    setEditor(yamlOf(d));
  };

  const save = async () => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    try {
      // A list from the editor goes as it is; the backend refuses it with its own message.
      let doc: YamlMapping;
      try {
        doc = (advanced ? documentFromEditor(editor) : documentFromForm(form)) as YamlMapping;
      } catch {
        throw new Error(tDns('errors.invalid'));
      }
      await runMutation(() => saveDnsConfig(doc), { id: 'save-dns-config', errorNotice: false });
      const outcome = await validateDnsConfig();
      if (outcome.status !== 'valid') {
        const message = validationMessage(outcome as { status: string; message?: string }, tDns('messages.validationSkipped'));
        pushNotice.error(CONFIG_ERROR, message);
        return;
      }
      const current = profiles?.current && profiles.items?.some((i) => i.uid === profiles.current) ? profiles.current : null;
      if (dnsOverrideOn(settings, current)) {
        await runMutation(() => applyDnsConfig(true), { id: 'apply-dns-config', errorNotice: false });
        await client.refetchQueries({ queryKey: ['getRuntimeConfig'] });
      }
      dialog.close();
      pushNotice.success(DNS + '.messages.saved');
    } catch (e) {
      pushNotice.error(CONFIG_ERROR, e);
    } finally {
      running.current = false;
      setSaving(false);
    }
  };

  const row = (key: string, control: ReactNode, described = false) => {
    const label = described ? `${DNS_FIELDS}${key}.label` : DNS_FIELDS + key;
    return (
      <ListItem key={key} data-setting-target={label} sx={{ px: 0.5, py: 0.5, gap: 1 }}>
        <ListItemText
          primary={t(label)}
          secondary={described ? tDns(`fields.${key}.description`) : undefined}
          slotProps={{ secondary: { sx: { fontSize: 12 } } }}
        />
        {control}
      </ListItem>
    );
  };
  const toggle = (key: string, field: Bools, described = true) =>
    row(
      key,
      <ToggleSwitch
        checked={form[field]}
        onChange={(_e, c) => set(field, c)}
        slotProps={{ input: { 'aria-label': tDns(described ? `fields.${key}.label` : 'fields.' + key) } }}
      />,
      described,
    );
  const text = (key: string, field: Texts, width: number, placeholder: string) =>
    row(
      key,
      <TextField
        size="small"
        autoComplete="off"
        value={form[field]}
        placeholder={placeholder}
        onChange={(e) => set(field, e.target.value)}
        sx={{ width, flexShrink: 0, input: { py: '6px' } }}
        slotProps={{ htmlInput: { 'aria-label': tDns('fields.' + key) } }}
      />,
    );
  const area = (key: string, field: Texts, maxRows: number, placeholder: string) => (
    <ListItem key={key} data-setting-target={`${DNS_FIELDS}${key}.label`} sx={{ px: 0.5, display: 'block' }}>
      <ListItemText
        primary={tDns(`fields.${key}.label`)}
        secondary={tDns(`fields.${key}.description`)}
        slotProps={{ secondary: { sx: { fontSize: 12 } } }}
      />
      <TextField
        fullWidth
        multiline
        minRows={2}
        maxRows={maxRows}
        size="small"
        value={form[field]}
        placeholder={placeholder}
        onChange={(e) => set(field, e.target.value)}
        slotProps={{
          htmlInput: {
            spellCheck: false,
            'aria-label': tDns(`fields.${key}.label`),
            style: { fontSize: 14, lineHeight: 1.5, resize: 'vertical' },
          },
        }}
      />
    </ListItem>
  );
  const select = <K extends 'enhancedMode' | 'fakeIpFilterMode'>(key: string, field: K, options: DnsForm[K][]) =>
    row(
      key,
      <Select
        size="small"
        value={form[field]}
        onChange={(e) => set(field, e.target.value as DnsForm[K])}
        sx={{ width: 150, flexShrink: 0, '> div': { py: '6px' } }}
        inputProps={{ 'aria-label': tDns('fields.' + key) }}
      >
        {options.map((o) => (
          <MenuItem key={o} value={o}>
            {o}
          </MenuItem>
        ))}
      </Select>,
    );
  const heading = (key: string) => (
    <ListSubheader disableSticky sx={{ px: 0.5, bgcolor: 'transparent', fontWeight: 700, lineHeight: '36px' }}>
      {tDns('sections.' + key)}
    </ListSubheader>
  );

  return (
    <DialogFrame
      {...dialog.frame}
      title={
        <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 1 }}>
          {tDns('dialog.title')}
          <Box sx={{ display: 'flex', gap: 1 }}>
            <Button
              variant="outlined"
              color="warning"
              size="small"
              data-setting-target="dns-viewer-reset"
              onClick={reset}
              sx={{ whiteSpace: 'nowrap' }}
            >
              {t('shared.actions.resetToDefault')}
            </Button>
            <Button variant="contained" size="small" data-setting-target="dns-mode" onClick={switchMode}>
              {tDns(advanced ? 'dialog.visualization' : 'dialog.advanced')}
            </Button>
          </Box>
        </Box>
      }
      contentSx={
        advanced
          ? { width: 550, padding: '0 24px', display: 'flex', flexDirection: 'column', overflowY: 'hidden' }
          : { width: 550, overflowY: 'auto' }
      }
      disableEnforceFocus={advanced}
      okBtn={saving ? t('shared.actions.saving') : t('shared.actions.save')}
      cancelBtn={t('shared.actions.cancel')}
      loading={saving}
      onOk={() => void save()}
    >
      <Box data-settings-dialog="dns-viewer" data-search-ready={loading ? 'false' : undefined}>
        <Alert severity="info" sx={{ mb: 1, fontSize: 13 }}>
          {t('settings.sections.ruruv.form.tooltips.dnsOverwrite')}
        </Alert>
        <Typography sx={{ fontSize: 13, fontStyle: 'italic', color: 'warning.main', mb: 1 }}>{tDns('dialog.warning')}</Typography>
        {loading && (
          <Typography data-settings-loading sx={{ fontSize: 14, color: 'text.secondary' }}>
            {tDns('messages.loading')}
          </Typography>
        )}
        {!loading && advanced && (
          // The editor takes the dialog's height, less the notes above it.
          <Box
            data-testid="dns-editor"
            role="group"
            aria-label={tDns('dialog.title')}
            sx={{ height: 'calc(100vh - 330px)', minHeight: 240 }}
          >
            <CodeEditor value={editor} language="yaml" onChange={setEditor} />
          </Box>
        )}
        {!loading && !advanced && (
          <List dense disablePadding>
            {heading('general')}
            {toggle('enable', 'enable', false)}
            {text('listen', 'listen', 150, ':53')}
            {select('enhancedMode', 'enhancedMode', ['fake-ip', 'redir-host'])}
            {text('fakeIpRange', 'fakeIpRange', 150, '198.18.0.1/16')}
            {text('fakeIpRange6', 'fakeIpRange6', 200, 'fdfe:dcba:9876::1/64')}
            {select('fakeIpFilterMode', 'fakeIpFilterMode', ['blacklist', 'whitelist'])}
            {toggle('ipv6', 'ipv6')}
            {toggle('preferH3', 'preferH3')}
            {toggle('respectRules', 'respectRules')}
            {toggle('useHosts', 'useHosts')}
            {toggle('useSystemHosts', 'useSystemHosts')}
            {toggle('directPolicy', 'directNameserverFollowPolicy')}
            {area('defaultNameserver', 'defaultNameserver', 3, 'system,223.6.6.6, 8.8.8.8, 2400:3200::1, 2001:4860:4860::8888')}
            {area('nameserver', 'nameserver', 4, '8.8.8.8, https://doh.pub/dns-query, https://dns.alidns.com/dns-query')}
            {area(
              'fallback',
              'fallback',
              4,
              'https://dns.alidns.com/dns-query, https://dns.google/dns-query, https://cloudflare-dns.com/dns-query',
            )}
            {area('proxy', 'proxyServerNameserver', 3, 'https://doh.pub/dns-query, https://dns.alidns.com/dns-query')}
            {area('directNameserver', 'directNameserver', 3, 'system, 223.6.6.6')}
            {area('fakeIpFilter', 'fakeIpFilter', 4, '*.lan, *.local, localhost.ptlogin2.qq.com')}
            {area(
              'nameserverPolicy',
              'nameserverPolicy',
              4,
              '+.arpa=10.0.0.1, rule-set:cn=https://doh.pub/dns-query;https://dns.alidns.com/dns-query',
            )}
            {heading('fallbackFilter')}
            {toggle('geoipFiltering', 'fallbackGeoip')}
            {text('geoipCode', 'fallbackGeoipCode', 100, 'CN')}
            {area('fallbackIpCidr', 'fallbackIpcidr', 3, '240.0.0.0/4, 127.0.0.1/8')}
            {area('fallbackDomain', 'fallbackDomain', 3, '+.google.com, +.facebook.com, +.youtube.com')}
            {heading('hosts')}
            {area(
              'hosts',
              'hosts',
              4,
              '*.test.com=1.1.1.1, localhost=::1, multi.example=1.1.1.1;2.2.2.2, alias.example=target.example',
            )}
          </List>
        )}
      </Box>
    </DialogFrame>
  );
});
