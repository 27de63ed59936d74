import TableChartRounded from '@mui/icons-material/TableChartRounded';
import ViewListRounded from '@mui/icons-material/ViewListRounded';
import { Box, Button, ButtonGroup, Fab, IconButton, MenuItem, Tooltip, Typography } from '@mui/material';
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { CompactSelect } from '../../components/base/Compact';
import { EmptyState } from '../../components/base/EmptyState';
import { FilterBox } from '../../components/base/FilterBox';
import { usePageSearch } from '../../components/base/search-memory';
import { closeAllConnections, closeConnection } from '../../services/cmds';
import { runMutation, useLockFn } from '../../services/mutation';
import { useT } from '../../services/use-t';
import { type ConnectionRow, useConnectionSetupData } from '../../streams/connections';
import { useTrafficData } from '../../streams/traffic';
import { useVisibility } from '../../streams/visibility';
import { ColumnManager } from './ColumnManager';
import { ConnectionDetail } from './ConnectionDetail';
import { ConnectionList } from './ConnectionList';
import { ConnectionTable } from './ConnectionTable';
import {
  type ColumnId,
  currentTick,
  DEFAULT_ORDER,
  DerivedTextCache,
  type Layout,
  moveColumn,
  nextSort,
  ORDER_NAMES,
  type OrderName,
  readLayout,
  readTableSettings,
  removeKey,
  rowsShown,
  setColumnVisible,
  sortTable,
  STORAGE,
  subscribeTick,
  type TableSettings,
  type TableSort,
  totalText,
  visibleColumns,
  columnOrder,
  writeJson,
} from './logic';

type Tab = 'active' | 'closed';
const noTick = () => () => {};

// Close failures stay silent: the connection stays listed until the stream drops it.
const closeOne = (row: ConnectionRow) => closeConnection(row.id).catch(() => {});

export default function ConnectionsPage() {
  const t = useT();
  const visible = useVisibility();
  const {
    response: { data },
    clearClosedConnections,
  } = useConnectionSetupData({ enabled: visible });
  const { response: traffic } = useTrafficData({ enabled: visible });

  const [layout, setLayout] = useState<Layout>(readLayout);
  const [tab, setTab] = useState<Tab>('active');
  const [order, setOrder] = useState<OrderName>('default');
  const [sort, setSort] = useState<TableSort | null>(null);
  const [detail, setDetail] = useState<ConnectionRow | null>(null);
  const [managerOpen, setManagerOpen] = useState(false);
  const [table, setTable] = useState<TableSettings>(readTableSettings);
  const { search, matcher, onSearch } = usePageSearch('connections');

  const cache = useRef(new DerivedTextCache()).current;
  const texts = useCallback((c: ConnectionRow) => cache.get(c), [cache]);
  const source = tab === 'active' ? data.activeConnections : data.closedConnections;
  const searching = search.text !== '';
  const rows = useMemo(() => {
    const shown = rowsShown({ rows: source, layout, order, searching, matcher, texts });
    return layout === 'table' ? sortTable(shown, sort, texts) : shown;
  }, [source, layout, order, searching, matcher, sort, texts]);
  useEffect(() => cache.prune(rows), [rows, cache]);

  const columns = useMemo(() => visibleColumns(table), [table]);
  const showsTime = rows.length > 0 && (layout === 'list' || columns.some((c) => c.id === 'time'));
  const tick = useSyncExternalStore(showsTime ? subscribeTick : noTick, currentTick);

  const toggleLayout = () => {
    const next: Layout = layout === 'table' ? 'list' : 'table';
    setLayout(next);
    writeJson(STORAGE.setting, { layout: next });
  };
  const chooseTab = (next: Tab) => {
    setTab(next);
    setDetail(null);
    setManagerOpen(false);
  };
  const sortBy = useCallback((id: ColumnId) => setSort((s) => nextSort(s, id)), []);
  const openDetail = useCallback((row: ConnectionRow) => setDetail((shown) => shown ?? row), []);
  const closeAll = useLockFn(() =>
    runMutation(closeAllConnections, { id: 'close-all-connections', errorNotice: false }).catch(() => {}),
  );

  const updateTable = (next: TableSettings) => {
    setTable(next);
    writeJson(STORAGE.order, next.order);
    writeJson(STORAGE.visibility, next.visibility);
    writeJson(STORAGE.widths, next.widths);
  };
  const resize = useCallback((id: ColumnId, width: number) => {
    setTable((old) => {
      const widths = { ...old.widths, [id]: width };
      writeJson(STORAGE.widths, widths);
      return { ...old, widths };
    });
  }, []);
  const resetColumns = () => {
    removeKey(STORAGE.visibility);
    removeKey(STORAGE.widths);
    writeJson(STORAGE.order, DEFAULT_ORDER);
    setTable({ order: [...DEFAULT_ORDER], visibility: {}, widths: {} });
    setSort(null);
  };

  // A core that sends only rates leaves the totals out; they count as nothing yet.
  const header = (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5 }}>
      <Typography variant="body2" data-testid="total-download">
        {t('shared.labels.downloaded')}: {totalText(traffic.data.downTotal ?? 0)}
      </Typography>
      <Typography variant="body2" data-testid="total-upload">
        {t('shared.labels.uploaded')}: {totalText(traffic.data.upTotal ?? 0)}
      </Typography>
      <Tooltip title={t(layout === 'table' ? 'shared.actions.listView' : 'shared.actions.tableView')}>
        <IconButton size="small" onClick={toggleLayout} data-testid="layout-toggle" data-layout={layout}>
          {layout === 'table' ? <ViewListRounded /> : <TableChartRounded />}
        </IconButton>
      </Tooltip>
      <Button size="small" variant="contained" onClick={() => void closeAll()} data-testid="close-all">
        {t('shared.actions.closeAll')}
      </Button>
    </Box>
  );

  const tabButton = (name: Tab, count: number) => (
    <Button
      variant={tab === name ? 'contained' : 'outlined'}
      onClick={() => chooseTab(name)}
      data-testid={`tab-${name}`}
      sx={{ textTransform: 'none', whiteSpace: 'nowrap' }}
    >
      {t(`connections.components.actions.${name}`)} {count}
    </Button>
  );

  return (
    <BasePage title={t('connections.page.title')} header={header} full contentStyle={{ height: '100%' }}>
      <Box sx={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
        <Box
          data-testid="connections-toolbar"
          sx={{ position: 'sticky', top: 0, zIndex: 2, display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 1 }}
        >
          <ButtonGroup size="small">
            {tabButton('active', data.activeConnections.length)}
            {tabButton('closed', data.closedConnections.length)}
          </ButtonGroup>
          {layout === 'list' && (
            <CompactSelect<OrderName>
              value={order}
              onChange={(e) => setOrder(e.target.value as OrderName)}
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
          <Box sx={{ flex: 1, minWidth: 0, '& .MuiTextField-root': { width: '100%' } }}>
            <FilterBox
              defaultValue={search.text}
              matchCase={search.matchCase}
              matchWholeWord={search.matchWholeWord}
              useRegularExpression={search.useRegularExpression}
              onSearch={onSearch}
            />
          </Box>
          {layout === 'table' && rows.length > 0 && (
            <Button
              size="small"
              variant="outlined"
              onClick={() => setManagerOpen(true)}
              data-testid="columns-button"
              sx={{ textTransform: 'none', whiteSpace: 'nowrap' }}
            >
              {t('connections.components.columnManager.title')}
            </Button>
          )}
        </Box>
        <Box sx={{ flex: 1, minHeight: 0, position: 'relative' }} data-testid="connections-body" data-tab={tab}>
          {rows.length === 0 ? (
            <EmptyState />
          ) : layout === 'table' ? (
            <ConnectionTable
              rows={rows}
              columns={columns}
              texts={texts}
              sort={sort}
              tick={tick}
              onSort={sortBy}
              onResize={resize}
              onOpen={openDetail}
            />
          ) : (
            <ConnectionList
              rows={rows}
              texts={texts}
              closable={tab === 'active'}
              tick={tick}
              onOpen={openDetail}
              onClose={closeOne}
            />
          )}
          {tab === 'closed' && rows.length > 0 && (
            <Fab
              size="small"
              variant="extended"
              color="primary"
              onClick={clearClosedConnections}
              data-testid="clear-closed"
              sx={{ position: 'absolute', right: 16, bottom: layout === 'table' ? 70 : 16 }}
            >
              {t('shared.actions.clear')}
            </Fab>
          )}
        </Box>
      </Box>
      {detail && (
        <ConnectionDetail
          row={detail}
          closable={tab === 'active'}
          onCloseConnection={closeOne}
          onDismiss={() => setDetail(null)}
        />
      )}
      {managerOpen && (
        <ColumnManager
          settings={table}
          onVisible={(id, v) => updateTable(setColumnVisible(table, id, v))}
          onMove={(from, to) => updateTable({ ...table, order: moveColumn(columnOrder(table.order), from, to) })}
          onReset={resetColumns}
          onClose={() => setManagerOpen(false)}
        />
      )}
    </BasePage>
  );
}
