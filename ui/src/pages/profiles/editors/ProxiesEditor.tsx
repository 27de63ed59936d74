import { Box, Chip, Stack, TextField, Typography } from '@mui/material';
import { useMemo, useState } from 'react';

import { parseUri } from '../../../services/link-parsers/parse-uri';
import { useLockFn } from '../../../services/mutation';
import { useT } from '../../../services/use-t';
import { AddButtons, SeqEditorFrame } from './SeqEditorFrame';
import { addProxies, importProxies, type Mapping, visibleEntries } from './seq-logic';
import { listOf, useContextDocs } from './use-context-docs';
import { type SeqEditorProps, useSeqEditor } from './use-seq-editor';

const PROXIES_EDITOR = 'profiles.modals.proxiesEditor';

interface Props extends SeqEditorProps {
  profileUid: string;
  proxiesUid: string;
}

export function ProxyRow({ value }: { value: Mapping }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, minWidth: 0 }}>
      <Typography noWrap sx={{ fontSize: 15, fontWeight: 'bold', flex: 1, minWidth: 0 }}>
        {String(value.name ?? '')}
      </Typography>
      <Chip
        size="small"
        variant="outlined"
        label={String(value.type ?? '')}
        sx={(theme) => ({
          height: 18,
          fontSize: 10,
          borderColor: `color-mix(in srgb, ${theme.palette.primary.main} 50%, transparent)`,
          color: `color-mix(in srgb, ${theme.palette.primary.main} 80%, transparent)`,
        })}
      />
    </Box>
  );
}

export default function ProxiesEditor(p: Props) {
  const tProxiesEditor = useT(PROXIES_EDITOR);
  const ed = useSeqEditor<Mapping>('proxies', p.proxiesUid, p, (e) =>
    console.error('[ProxiesEditorViewer] yaml.dump failed:', e),
  );
  const ctx = useContextDocs(p.open, [p.profileUid]);
  const [match, setMatch] = useState<(s: string) => boolean>(() => () => true);
  const [links, setLinks] = useState('');
  const own = useMemo(() => listOf(ctx?.[0], 'proxies') as Mapping[], [ctx]);
  const entries = useMemo(() => visibleEntries('proxies', ed.doc, own, match), [ed.doc, own, match]);

  const run = useLockFn(async (where: 'prepend' | 'append') => {
    const proxies = await importProxies(links, parseUri);
    ed.setDoc((d) => addProxies(d, where, proxies));
  });

  const form = (
    <Stack spacing={2}>
      <TextField
        multiline
        rows={9}
        fullWidth
        placeholder={tProxiesEditor('placeholder')}
        value={links}
        onChange={(e) => setLinks(e.target.value)}
        slotProps={{ htmlInput: { 'data-testid': 'proxy-links', spellCheck: false } }}
      />
      <AddButtons texts={PROXIES_EDITOR} testid="proxy" onAdd={(where) => void run(where)} />
    </Stack>
  );

  return (
    <SeqEditorFrame
      open={p.open}
      title={tProxiesEditor('title')}
      kind="proxies"
      editor={ed}
      form={form}
      entries={entries}
      onSearch={(m) => setMatch(() => m)}
      onClose={p.onClose}
      renderEntry={(e) => <ProxyRow value={e.value} />}
    />
  );
}
