import { Alert, Box } from '@mui/material';

import { useT } from '../../services/use-t';

export type EnhanceStage = 'globalMerge' | 'globalScript' | 'profileMerge' | 'profileScript';

// Splits the order text at its <stage>…</stage> marks; the marks themselves are not shown.
export function orderSegments(text: string): { text: string; stage?: string }[] {
  const out: { text: string; stage?: string }[] = [];
  const re = /<(\w+)>(.*?)<\/\1>/g;
  let at = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index) });
    out.push({ text: m[2], stage: m[1] });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

export function EnhanceOrderNotice({ stage }: { stage: EnhanceStage }) {
  const tEnhanceOrder = useT('profiles.components.enhanceOrder');
  return (
    <Alert severity="info" sx={{ flexShrink: 0, mb: 1.5 }} data-testid="enhance-order">
      <div>{tEnhanceOrder(`${stage}`)}</div>
      <div>
        {orderSegments(tEnhanceOrder('order')).map((s, i) =>
          s.stage === stage ? (
            <Box
              key={i}
              component="strong"
              data-current-stage
              sx={{ bgcolor: 'primary.main', color: 'primary.contrastText', borderRadius: 0.5, px: 0.5 }}
            >
              {s.text}
            </Box>
          ) : (
            <span key={i}>{s.text}</span>
          ),
        )}
      </div>
      <div>{tEnhanceOrder('note')}</div>
    </Alert>
  );
}
