// The list layout: one card per connection with its badges and a close button.
import CloseRounded from '@mui/icons-material/CloseRounded';
import { alpha, Box, IconButton, Tooltip, Typography } from '@mui/material';
import { memo, type ReactNode } from 'react';

import { VirtualList } from '../../components/base/VirtualList';
import { useRowKey } from '../../components/base/row-key';
import { useLockFn } from '../../services/mutation';
import { useT } from '../../services/use-t';
import type { ConnectionRow } from '../../streams/connections';
import { type DerivedTexts, showsSpeedBadge, sinceText } from './logic';

function Badge({ children }: { children: ReactNode }) {
  return (
    <Box
      component="span"
      data-testid="connection-badge"
      sx={(theme) => ({
        display: 'inline-block',
        fontSize: 11,
        lineHeight: '16px',
        px: 0.5,
        mr: 0.75,
        mt: 0.25,
        border: 1,
        borderRadius: 1,
        borderColor: alpha(theme.palette.text.secondary, 0.35),
        color: 'text.secondary',
        whiteSpace: 'nowrap',
        maxWidth: 260,
        overflow: 'hidden',
        textOverflow: 'ellipsis',
        verticalAlign: 'top',
      })}
    >
      {children}
    </Box>
  );
}

interface CardProps {
  row: ConnectionRow;
  texts: DerivedTexts;
  closable: boolean;
  tick: number;
  onOpen: (row: ConnectionRow) => void;
  onClose: (row: ConnectionRow) => Promise<unknown>;
}

const ConnectionCard = memo(function ConnectionCard({ row, texts, closable, onOpen, onClose }: CardProps) {
  const t = useT();
  const close = useLockFn(() => onClose(row));
  const m = row.metadata;
  return (
    <Box
      data-testid="connection-card"
      data-id={row.id}
      sx={{
        minHeight: 56,
        display: 'flex',
        alignItems: 'center',
        px: 1.5,
        py: 0.5,
        boxSizing: 'border-box',
        borderBottom: 1,
        borderColor: 'divider',
      }}
    >
      <Box onClick={() => onOpen(row)} sx={{ flex: 1, minWidth: 0, cursor: 'pointer' }}>
        <Typography noWrap sx={{ fontSize: 14 }}>
          {texts.host}
        </Typography>
        <Box sx={{ display: 'flex', flexWrap: 'wrap' }}>
          <Badge>{m.network}</Badge>
          <Badge>{m.type}</Badge>
          {texts.process && <Badge>{texts.process}</Badge>}
          {texts.chains && <Badge>{texts.chains}</Badge>}
          <Badge>{sinceText(texts.startMs)}</Badge>
          {showsSpeedBadge(row) && <Badge>{`${texts.ulSpeed} / ${texts.dlSpeed}`}</Badge>}
        </Box>
      </Box>
      {closable && (
        <Tooltip title={t('connections.components.actions.closeConnection')}>
          <IconButton
            size="small"
            data-testid="connection-close"
            aria-label={t('connections.components.actions.closeConnection')}
            onClick={() => void close()}
            sx={{ ml: 1 }}
          >
            <CloseRounded fontSize="small" />
          </IconButton>
        </Tooltip>
      )}
    </Box>
  );
});

export function ConnectionList({
  rows,
  texts,
  closable,
  tick,
  onOpen,
  onClose,
}: {
  rows: readonly ConnectionRow[];
  texts: (row: ConnectionRow) => DerivedTexts;
  closable: boolean;
  tick: number;
  onOpen: (row: ConnectionRow) => void;
  onClose: (row: ConnectionRow) => Promise<unknown>;
}) {
  const getItemKey = useRowKey(rows, (r) => r.id);
  return (
    <VirtualList
      count={rows.length}
      estimateSize={56}
      getItemKey={getItemKey}
      footer={72}
      renderItem={(i) => (
        <ConnectionCard row={rows[i]} texts={texts(rows[i])} closable={closable} tick={tick} onOpen={onOpen} onClose={onClose} />
      )}
    />
  );
}
