import ClearRounded from '@mui/icons-material/ClearRounded';
import { Box, IconButton, TextField, Tooltip } from '@mui/material';
import { type Ref, useRef, useState } from 'react';

import { useT } from '../../services/use-t';
import { buildTextMatcher, type SearchState } from './text-matcher';

type Options = Omit<SearchState, 'text'>;

interface Props {
  inputRef?: Ref<HTMLInputElement>;
  value?: string;
  defaultValue?: string;
  autoFocus?: boolean;
  placeholder?: string;
  searchState?: Partial<Options>;
  matchCase?: boolean;
  matchWholeWord?: boolean;
  useRegularExpression?: boolean;
  onSearch: (matcher: (content: string) => boolean, state: SearchState) => void;
  onClick?: () => void;
}

const same = (a: SearchState, b: SearchState) =>
  a.text === b.text &&
  a.matchCase === b.matchCase &&
  a.matchWholeWord === b.matchWholeWord &&
  a.useRegularExpression === b.useRegularExpression;

export function FilterBox(p: Props) {
  const t = useT();
  const [text, setText] = useState(p.value ?? p.defaultValue ?? '');
  const [opts, setOpts] = useState<Options>({
    matchCase: p.searchState?.matchCase ?? p.matchCase ?? false,
    matchWholeWord: p.searchState?.matchWholeWord ?? p.matchWholeWord ?? false,
    useRegularExpression: p.searchState?.useRegularExpression ?? p.useRegularExpression ?? false,
  });
  const last = useRef<SearchState>({ text, ...opts });
  const shownText = p.value ?? text;
  const valid = buildTextMatcher(shownText, opts).isValid;

  const report = (next: SearchState) => {
    if (same(next, last.current)) return;
    last.current = next;
    p.onSearch(buildTextMatcher(next.text, next).matcher, next);
  };
  const change = (nextText: string, nextOpts: Options) => {
    setText(nextText);
    setOpts(nextOpts);
    report({ text: nextText, ...nextOpts });
  };
  const toggle = (key: keyof Options, label: string, glyph: string) => (
    <Tooltip title={label}>
      <Box
        component="button"
        type="button"
        aria-pressed={opts[key]}
        aria-label={label}
        onClick={() => change(shownText, { ...opts, [key]: !opts[key] })}
        sx={{
          width: 24,
          height: 24,
          border: 0,
          background: 'none',
          cursor: 'pointer',
          fontSize: 12,
          fontWeight: 700,
          color: opts[key] ? 'primary.light' : '#A7A7A7',
        }}
      >
        {glyph}
      </Box>
    </Tooltip>
  );

  return (
    <Tooltip title={valid ? '' : t('shared.validation.invalidRegex')}>
      <TextField
        size="small"
        autoComplete="off"
        spellCheck={false}
        autoFocus={p.autoFocus}
        inputRef={p.inputRef}
        placeholder={p.placeholder ?? t('shared.placeholders.filter')}
        value={shownText}
        error={!valid}
        onClick={p.onClick}
        onChange={(e) => change(e.target.value, opts)}
        sx={(theme) => ({ '& .MuiInputBase-root': { bgcolor: theme.palette.mode === 'light' ? '#fff' : undefined } })}
        slotProps={{
          input: {
            endAdornment: (
              <Box sx={{ display: 'flex', alignItems: 'center' }}>
                {shownText && (
                  <Tooltip title={t('shared.labels.clearInput')}>
                    <IconButton size="small" onClick={() => change('', opts)}>
                      <ClearRounded fontSize="inherit" />
                    </IconButton>
                  </Tooltip>
                )}
                {toggle('matchCase', t('shared.labels.matchCase'), 'Aa')}
                {toggle('matchWholeWord', t('shared.labels.matchWholeWord'), 'ab')}
                {toggle('useRegularExpression', t('shared.labels.useRegularExpression'), '.*')}
              </Box>
            ),
          },
        }}
      />
    </Tooltip>
  );
}

// A list page's filter, started from the search that page remembers and stretched across its
// row.
export function PageFilterBox({ search, onSearch }: { search: SearchState; onSearch: Props['onSearch'] }) {
  return (
    <Box sx={{ flex: 1, minWidth: 0, '& .MuiTextField-root': { width: '100%' } }}>
      <FilterBox
        defaultValue={search.text}
        matchCase={search.matchCase}
        matchWholeWord={search.matchWholeWord}
        useRegularExpression={search.useRegularExpression}
        onSearch={onSearch}
      />
    </Box>
  );
}
