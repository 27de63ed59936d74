// One connection as it was when it was clicked, with its close button on the Active tab.
import CloseRounded from '@mui/icons-material/CloseRounded';
import { Box, Button, IconButton, Paper, Tooltip } from '@mui/material';

import { useLockFn } from '../../services/mutation';
import { useT } from '../../services/use-t';
import type { ConnectionRow } from '../../streams/connections';
import { deriveTexts, sinceText } from './logic';

export function detailLines(row: ConnectionRow): [string, string][] {
  const texts = deriveTexts(row);
  const m = row.metadata;
  const f = (name: string) => `connections.components.fields.${name}`;
  return [
    [f('host'), texts.host],
    ['shared.labels.downloaded', texts.download],
    ['shared.labels.uploaded', texts.upload],
    [f('dlSpeed'), texts.dlSpeed],
    [f('ulSpeed'), texts.ulSpeed],
    [f('chains'), texts.chains],
    [f('rule'), texts.rule],
    [f('process'), m.processPath ? `${m.process}(${m.processPath})` : m.process],
    [f('time'), sinceText(texts.startMs)],
    [f('source'), texts.source],
    [f('destination'), m.destinationIP || m.remoteDestination],
    [f('destinationPort'), m.destinationPort],
    [f('type'), texts.type],
  ];
}

export function ConnectionDetail({
  row,
  closable,
  onCloseConnection,
  onDismiss,
}: {
  row: ConnectionRow;
  closable: boolean;
  onCloseConnection: (row: ConnectionRow) => Promise<unknown>;
  onDismiss: () => void;
}) {
  const t = useT();
  const close = useLockFn(async () => {
    onDismiss();
    await onCloseConnection(row);
  });
  return (
    <Paper
      elevation={8}
      data-testid="connection-detail"
      data-id={row.id}
      sx={{
        position: 'fixed',
        right: 16,
        bottom: 16,
        zIndex: 1200,
        width: 'min(520px, calc(100vw - 32px))',
        maxHeight: 'min(480px, calc(100vh - 32px))',
        overflowY: 'auto',
        p: 2,
        boxSizing: 'border-box',
      }}
    >
      <Tooltip title={t('shared.actions.close')}>
        <IconButton
          size="small"
          onClick={onDismiss}
          aria-label={t('shared.actions.close')}
          sx={{ position: 'absolute', top: 6, right: 6 }}
        >
          <CloseRounded fontSize="small" />
        </IconButton>
      </Tooltip>
      <Box sx={{ userSelect: 'text', fontSize: 14, pr: 3 }}>
        {detailLines(row).map(([key, value]) => (
          <Box key={key} sx={{ py: 0.25, wordBreak: 'break-all' }}>
            <b>{t(key)}</b>: {value}
          </Box>
        ))}
      </Box>
      {closable && (
        <Box sx={{ textAlign: 'right', mt: 1.5 }}>
          <Button variant="contained" size="small" onClick={() => void close()} data-testid="detail-close-connection">
            {t('connections.components.actions.closeConnection')}
          </Button>
        </Box>
      )}
    </Paper>
  );
}
