import SwapVertRounded from '@mui/icons-material/SwapVertRounded';
import { Box, Chip, IconButton, MenuItem, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { useMemo, useState } from 'react';

import { ToggleSwitch } from '../../../components/base/ToggleSwitch';
import { pushNotice } from '../../../services/notice';
import { useT } from '../../../services/use-t';
import { AddButtons, SeqEditorFrame } from './SeqEditorFrame';
import {
  addRule,
  buildRule,
  BUILTIN_POLICIES,
  keysAcross,
  policyNames,
  readSeqMap,
  RULE_TYPES,
  ruleParts,
  switchRuleList,
  visibleEntries,
} from './seq-logic';
import { listOf, useContextDocs } from './use-context-docs';
import { type SeqEditorProps, useSeqEditor } from './use-seq-editor';

interface Props extends SeqEditorProps {
  profileUid: string;
  rulesUid: string;
  groupsUid?: string;
  mergeUid?: string;
}

const RULES_EDITOR = 'profiles.modals.rulesEditor';

export default function RulesEditor(p: Props) {
  const t = useT();
  const tRulesEditor = useT(RULES_EDITOR);
  const ed = useSeqEditor<string>('rules', p.rulesUid, p, (e) => pushNotice.error(e ?? 'YAML dump error'));
  const ctx = useContextDocs(p.open, [p.profileUid, p.groupsUid, p.mergeUid, 'Merge']);
  const [match, setMatch] = useState<(s: string) => boolean>(() => () => true);
  const [type, setType] = useState('DOMAIN');
  const [content, setContent] = useState('');
  const [policy, setPolicy] = useState('DIRECT');
  const [noResolve, setNoResolve] = useState(false);

  const [profile, groupsDocRaw, merge, globalMerge] = ctx ?? [{}, {}, {}, {}];
  const own = useMemo(() => listOf(profile, 'rules').filter((r): r is string => typeof r === 'string'), [profile]);
  const policies = useMemo(
    () => policyNames(readSeqMap('groups', groupsDocRaw), listOf(profile, 'proxy-groups')),
    [groupsDocRaw, profile],
  );
  const ruleSets = useMemo(() => keysAcross('rule-providers', profile, merge, globalMerge), [profile, merge, globalMerge]);
  const subRules = useMemo(() => keysAcross('sub-rules', profile, merge, globalMerge), [profile, merge, globalMerge]);
  const entries = useMemo(() => visibleEntries('rules', ed.doc, own, match), [ed.doc, own, match]);
  const def = RULE_TYPES.find((r) => r.type === type) ?? RULE_TYPES[0];

  const add = (where: 'prepend' | 'append') => {
    const r = buildRule(type, content, policy, noResolve);
    if (!r.ok) {
      pushNotice.error(`${RULES_EDITOR}.errors.${r.error === 'Invalid Rule' ? 'invalid' : 'required'}`);
      return;
    }
    ed.setDoc((d) => addRule(d, where, r.rule));
  };

  const contentField =
    type === 'MATCH' ? null : type === 'RULE-SET' || type === 'SUB-RULE' ? (
      <TextField
        select
        size="small"
        fullWidth
        label={tRulesEditor('fields.content')}
        value={content}
        onChange={(e) => setContent(e.target.value)}
      >
        {(type === 'RULE-SET' ? ruleSets : subRules).map((n) => (
          <MenuItem key={n} value={n}>
            {n}
          </MenuItem>
        ))}
      </TextField>
    ) : (
      <TextField
        size="small"
        fullWidth
        required
        label={tRulesEditor('fields.content')}
        placeholder={def.example}
        value={content}
        error={content === ''}
        onChange={(e) => setContent(e.target.value)}
        slotProps={{ htmlInput: { autoCorrect: 'off', autoCapitalize: 'off', spellCheck: false, 'data-testid': 'rule-content' } }}
      />
    );

  const form = (
    <Stack spacing={2}>
      <TextField
        select
        size="small"
        fullWidth
        label={tRulesEditor('fields.type')}
        value={type}
        onChange={(e) => {
          setType(e.target.value);
          setContent('');
        }}
        slotProps={{ select: { MenuProps: { slotProps: { paper: { sx: { maxHeight: 360 } } } } } }}
        data-testid="rule-type"
      >
        {RULE_TYPES.map((r) => (
          <MenuItem key={r.type} value={r.type}>
            {`${tRulesEditor(`types.${r.type}`)} (${r.type})`}
          </MenuItem>
        ))}
      </TextField>
      {contentField}
      <TextField
        select
        size="small"
        fullWidth
        label={tRulesEditor('fields.policy')}
        value={policy}
        onChange={(e) => setPolicy(e.target.value)}
        data-testid="rule-policy"
      >
        {policies.map((n) => (
          <MenuItem key={n} value={n}>
            {BUILTIN_POLICIES.includes(n) ? tRulesEditor(`policies.${n}`) : n}
          </MenuItem>
        ))}
      </TextField>
      {def.noResolve && (
        <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
          <Typography>{tRulesEditor('fields.noResolve')}</Typography>
          <ToggleSwitch checked={noResolve} onChange={(_, v) => setNoResolve(v)} />
        </Box>
      )}
      <AddButtons texts={RULES_EDITOR} testid="rule" onAdd={(where) => add(where)} />
    </Stack>
  );

  return (
    <SeqEditorFrame
      open={p.open}
      title={tRulesEditor('title')}
      kind="rules"
      editor={ed}
      form={form}
      entries={entries}
      onSearch={(m) => setMatch(() => m)}
      onClose={p.onClose}
      renderEntry={(e) => {
        const parts = ruleParts(e.value);
        return (
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
            <Box sx={{ flex: 1, minWidth: 0 }}>
              <Typography noWrap sx={{ fontSize: 15 }}>
                {parts.content || '-'}
              </Typography>
              <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                <Chip size="small" variant="outlined" label={parts.type} sx={{ height: 18, fontSize: 10 }} />
                <Typography noWrap sx={{ fontSize: 13, color: 'text.secondary' }}>
                  {parts.policy}
                </Typography>
              </Box>
            </Box>
            {e.category !== 'original' && (
              <Tooltip
                title={t(e.category === 'prepend' ? `${RULES_EDITOR}.actions.toAppend` : `${RULES_EDITOR}.actions.toPrepend`)}
              >
                <IconButton
                  size="small"
                  onPointerDown={(ev) => ev.stopPropagation()}
                  onClick={() => ed.setDoc((d) => switchRuleList(d, e.category as 'prepend', e.value))}
                >
                  <SwapVertRounded fontSize="small" />
                </IconButton>
              </Tooltip>
            )}
          </Box>
        );
      }}
    />
  );
}
