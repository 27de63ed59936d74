// The page's header and toolbar, apart from the list: they take no part in its updates.
import TableChartRounded from '@mui/icons-material/TableChartRounded';
import ViewListRounded from '@mui/icons-material/ViewListRounded';
import { Box, Button, ButtonGroup, IconButton, MenuItem, Tooltip, Typography } from '@mui/material';
import { memo } from 'react';

import { CompactSelect } from '../../components/base/Compact';
import { PageFilterBox } from '../../components/base/FilterBox';
import type { SearchState } from '../../components/base/text-matcher';
import { useT } from '../../services/use-t';
import { useConnectionSetupData } from '../../streams/connections';
import { useTrafficData } from '../../streams/traffic';
import { headerTotals, type Layout, ORDER_NAMES, type OrderName, totalText } from './logic';

export type Tab = 'active' | 'closed';

// The totals move every second; only they are drawn again for it.
const Totals = memo(function Totals({ visible }: { visible: boolean }) {
  const t = useT();
  const { response: traffic } = useTrafficData({ enabled: visible });
  const {
    response: { data: connections },
  } = useConnectionSetupData({ enabled: visible });
  const totals = headerTotals(traffic.data, connections);
  return (
    <>
      <Typography variant="body2" data-testid="total-download">
        {t('shared.labels.downloaded')}: {totalText(totals.download)}
      </Typography>
      <Typography variant="body2" data-testid="total-upload">
        {t('shared.labels.uploaded')}: {totalText(totals.upload)}
      </Typography>
    </>
  );
});

export const PageHeader = memo(function PageHeader({
  layout,
  visible,
  onToggleLayout,
  onCloseAll,
}: {
  layout: Layout;
  visible: boolean;
  onToggleLayout: () => void;
  onCloseAll: () => unknown;
}) {
  const t = useT();
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5 }}>
      <Totals visible={visible} />
      <Tooltip title={t(layout === 'table' ? 'shared.actions.listView' : 'shared.actions.tableView')}>
        <IconButton size="small" onClick={onToggleLayout} data-testid="layout-toggle" data-layout={layout}>
          {layout === 'table' ? <ViewListRounded /> : <TableChartRounded />}
        </IconButton>
      </Tooltip>
      <Button size="small" variant="contained" onClick={() => void onCloseAll()} data-testid="close-all">
        {t('shared.actions.closeAll')}
      </Button>
    </Box>
  );
});

export const Toolbar = memo(function Toolbar({
  tab,
  active,
  closed,
  layout,
  order,
  search,
  showsColumns,
  onTab,
  onOrder,
  onSearch,
  onColumns,
}: {
  tab: Tab;
  active: number;
  closed: number;
  layout: Layout;
  order: OrderName;
  search: SearchState;
  showsColumns: boolean;
  onTab: (tab: Tab) => void;
  onOrder: (order: OrderName) => void;
  onSearch: (matcher: (content: string) => boolean, state: SearchState) => void;
  onColumns: () => void;
}) {
  const t = useT();
  const tabButton = (name: Tab, count: number) => (
    <Button
      variant={tab === name ? 'contained' : 'outlined'}
      onClick={() => onTab(name)}
      data-testid={`tab-${name}`}
      sx={{ textTransform: 'none', whiteSpace: 'nowrap' }}
    >
      {t(`connections.components.actions.${name}`)} {count}
    </Button>
  );
  return (
    <Box
      data-testid="connections-toolbar"
      sx={{ position: 'sticky', top: 0, zIndex: 2, display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 1 }}
    >
      <ButtonGroup size="small">
        {tabButton('active', active)}
        {tabButton('closed', closed)}
      </ButtonGroup>
      {layout === 'list' && (
        <CompactSelect<OrderName>
          value={order}
          onChange={(e) => onOrder(e.target.value as OrderName)}
          data-testid="order-select"
          sx={{ width: 150 }}
        >
          {ORDER_NAMES.map((o) => (
            <MenuItem key={o} value={o}>
              {t(`connections.components.order.${o}`)}
            </MenuItem>
          ))}
        </CompactSelect>
      )}
      <PageFilterBox search={search} onSearch={onSearch} />
      {showsColumns && (
        <Button
          size="small"
          variant="outlined"
          onClick={onColumns}
          data-testid="columns-button"
          sx={{ textTransform: 'none', whiteSpace: 'nowrap' }}
        >
          {t('connections.components.columnManager.title')}
        </Button>
      )}
    </Box>
  );
});
