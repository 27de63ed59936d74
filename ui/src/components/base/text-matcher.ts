export interface SearchState {
  text: string;
  matchCase: boolean;
  matchWholeWord: boolean;
  useRegularExpression: boolean;
}

const META = /[.*+?^${}()|[\]\\]/g;

export function buildTextMatcher(
  text: string,
  { matchCase = false, matchWholeWord = false, useRegularExpression = false }: Partial<Omit<SearchState, 'text'>> = {},
): { matcher: (content: string) => boolean; isValid: boolean } {
  if (!text) return { matcher: () => true, isValid: true };
  const flags = matchCase ? '' : 'i';
  if (useRegularExpression) {
    try {
      const re = new RegExp(text, flags);
      return { matcher: (c) => re.test(c), isValid: true };
    } catch {
      return { matcher: () => false, isValid: false };
    }
  }
  if (matchWholeWord) {
    const re = new RegExp(`\\b${text.replace(META, '\\$&')}\\b`, flags);
    return { matcher: (c) => re.test(c), isValid: true };
  }
  if (matchCase) return { matcher: (c) => c.includes(text), isValid: true };
  const lower = text.toLowerCase();
  return { matcher: (c) => c.toLowerCase().includes(lower), isValid: true };
}
