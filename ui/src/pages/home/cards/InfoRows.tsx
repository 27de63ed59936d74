import { Divider, Stack, Typography } from '@mui/material';
import { Fragment, type ReactNode } from 'react';

export function InfoRows({ rows }: { rows: { label: string; value: ReactNode; testId: string }[] }) {
  return (
    <Stack spacing={1}>
      {rows.map((r, i) => (
        <Fragment key={r.testId}>
          {i > 0 && <Divider />}
          <Stack direction="row" justifyContent="space-between" alignItems="center" spacing={2} data-testid={r.testId}>
            <Typography variant="body2" color="text.secondary" sx={{ flexShrink: 0 }}>
              {r.label}
            </Typography>
            <Typography
              component="div"
              variant="body2"
              fontWeight={500}
              noWrap
              sx={{ minWidth: 0, display: 'flex', alignItems: 'center', gap: 0.5 }}
            >
              {r.value}
            </Typography>
          </Stack>
        </Fragment>
      ))}
    </Stack>
  );
}
