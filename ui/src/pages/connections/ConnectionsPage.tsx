import { Fab, useTheme } from '@mui/material';
import { type CSSProperties, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';

import { BasePage } from '../../components/base/BasePage';
import { EmptyState } from '../../components/base/EmptyState';
import { usePageSearch } from '../../components/base/search-memory';
import { closeAllConnections, closeConnection } from '../../services/cmds';
import { runMutation, useLockFn } from '../../services/mutation';
import { useT } from '../../services/use-t';
import { type ConnectionRow, useConnectionSetupData } from '../../streams/connections';
import { useVisibility } from '../../streams/visibility';
import { ColumnManager } from './ColumnManager';
import { ConnectionDetail } from './ConnectionDetail';
import { ConnectionList } from './ConnectionList';
import { ConnectionTable } from './ConnectionTable';
import { PageHeader, type Tab, Toolbar } from './PageParts';
import {
  type ColumnId,
  currentTick,
  DEFAULT_ORDER,
  type ColumnDef,
  DerivedTextCache,
  fittingWidth,
  type Layout,
  moveColumn,
  nextSort,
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
  visibleColumns,
  columnOrder,
  writeJson,
} from './logic';

const noTick = () => () => {};
const FULL_HEIGHT: CSSProperties = { height: '100%' };
const COLUMN: CSSProperties = { height: '100%', display: 'flex', flexDirection: 'column' };
const BODY: CSSProperties = { flex: 1, minHeight: 0, position: 'relative' };

// Close failures stay silent: the connection stays listed until the stream drops it.
const closeOne = (row: ConnectionRow) => closeConnection(row.id).catch(() => {});

export default function ConnectionsPage() {
  const t = useT();
  const visible = useVisibility();
  const {
    response: { data },
    clearClosedConnections,
  } = useConnectionSetupData({ enabled: visible });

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
    cache.reserve(source.length);
    const shown = rowsShown({ rows: source, layout, order, searching, matcher, texts });
    return layout === 'table' ? sortTable(shown, sort, texts) : shown;
  }, [source, layout, order, searching, matcher, sort, texts, cache]);
  useEffect(() => cache.prune(rows), [rows, cache]);

  const fit = useColumnFit();
  const columns = useMemo(() => visibleColumns(table, fit), [table, fit]);
  const showsTime = rows.length > 0 && (layout === 'list' || columns.some((c) => c.id === 'time'));
  const tick = useSyncExternalStore(showsTime ? subscribeTick : noTick, currentTick);

  const toggleLayout = useCallback(() => {
    const next: Layout = layout === 'table' ? 'list' : 'table';
    setLayout(next);
    writeJson(STORAGE.setting, { layout: next });
  }, [layout]);
  const chooseTab = useCallback((next: Tab) => {
    setTab(next);
    setDetail(null);
    setManagerOpen(false);
  }, []);
  const openManager = useCallback(() => setManagerOpen(true), []);
  const sortBy = useCallback((id: ColumnId) => setSort((s) => nextSort(s, id)), []);
  const openDetail = useCallback((row: ConnectionRow) => setDetail((shown) => shown ?? row), []);
  const closeAll = useLockFn(() =>
    runMutation(closeAllConnections, { id: 'close-all-connections', errorNotice: false }).catch(() => {}),
  );
  // The header and toolbar are drawn again only when what they show changes, not on each
  // update of the list.
  const header = useMemo(
    () => <PageHeader layout={layout} visible={visible} onToggleLayout={toggleLayout} onCloseAll={closeAll} />,
    [layout, visible, toggleLayout, closeAll],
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

  return (
    <BasePage title={t('connections.page.title')} header={header} full contentStyle={FULL_HEIGHT}>
      <div style={COLUMN}>
        <Toolbar
          tab={tab}
          active={data.activeConnections.length}
          closed={data.closedConnections.length}
          layout={layout}
          order={order}
          search={search}
          showsColumns={layout === 'table' && rows.length > 0}
          onTab={chooseTab}
          onOrder={setOrder}
          onSearch={onSearch}
          onColumns={openManager}
        />
        <div style={BODY} data-testid="connections-body" data-tab={tab}>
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
        </div>
      </div>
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

// Column widths measured in the table's fonts for the texts of the current language; without a
// canvas (tests) the defaults stand.
function useColumnFit(): ((def: ColumnDef) => number) | undefined {
  const t = useT();
  const family = String(useTheme().typography.fontFamily ?? 'sans-serif');
  return useMemo(() => {
    let c: CanvasRenderingContext2D | null;
    try {
      c = document.createElement('canvas').getContext('2d');
    } catch {
      return undefined;
    }
    if (!c) return undefined;
    const measure = (text: string, font: string) => {
      c.font = font;
      return c.measureText(text).width;
    };
    return (def: ColumnDef) =>
      fittingWidth(def.id, measure(t(def.labelKey), `600 13px ${family}`), (v) => measure(v, `13px ${family}`));
  }, [t, family]);
}
