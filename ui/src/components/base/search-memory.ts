// The last search of a page, kept in memory until the interface reloads, so that coming
// back to a page finds its filter as it was left.
import { useCallback, useMemo, useState } from 'react';

import { buildTextMatcher, type SearchState } from './text-matcher';

const emptySearch: SearchState = { text: '', matchCase: false, matchWholeWord: false, useRegularExpression: false };
const remembered = new Map<string, SearchState>();

export function rememberedSearch(key: string): SearchState {
  return remembered.get(key) ?? emptySearch;
}

export function forgetSearchesForTest() {
  remembered.clear();
}

// The page's search state and its matcher; `onSearch` fits the FilterBox.
export function usePageSearch(key: string) {
  const [state, setState] = useState<SearchState>(() => rememberedSearch(key));
  const onSearch = useCallback(
    (_: (content: string) => boolean, next: SearchState) => {
      remembered.set(key, next);
      setState(next);
    },
    [key],
  );
  const matcher = useMemo(() => buildTextMatcher(state.text, state).matcher, [state]);
  return { search: state, matcher, onSearch };
}
