import { lazy, Suspense, useEffect, useMemo, useRef, useState } from 'react';

import { AddRounded, NetworkCheck, NetworkCheckRounded, RouteRounded } from '../../../components/base/glyphs';
import { IconButton } from '../../../components/base/Button';
import { Hint } from '../../../components/base/Hint';
import { IconImage } from '../../../components/base/IconImage';
import { LoadingDots } from '../../../components/base/Loading';
import { Text } from '../../../components/base/plain';
import { useTestAllCounter } from '../../../providers/app-store';
import { usePelmar } from '../../../providers/settings';
import { testDelay } from '../../../services/cmds';
import { formatDelay, formatDelayColor } from '../../../services/delay-manager';
import { pushNotice } from '../../../services/notice';
import { useIconCache } from '../../../services/use-icon-cache';
import { useT } from '../../../services/use-t';
import { emit } from '../../../shell';
import { iconSource } from '../../../utils/icon-source';
import { lazyThemed } from '../../../theme/lazy-themed';
import { whenIdle } from '../../../utils/idle';
import { HomeCard } from '../HomeCard';
import { defaultTestList, moveItem, newTestUid, storedTestList, type TestItem } from '../test-logic';
import type { SortableBinding } from './SortableTests';

// Dragging to reorder is not needed for the first frame: its layer loads once the page is
// drawn, or sooner when the pointer or focus reaches the list.
let sortableModule: Promise<typeof import('./SortableTests')> | undefined;
const loadSortable = () => (sortableModule ??= import('./SortableTests'));
// Shown only after a click.
// The item's menu opens on a right click only: the library's menu loads then.
const Menu = lazyThemed(() => import('@mui/material/Menu'));
const MenuItem = lazy(() => import('@mui/material/MenuItem'));
const TestItemDialog = lazyThemed(() => import('./TestItemDialog').then((m) => ({ default: m.TestItemDialog })));

function TestItemCard({
  item,
  delay,
  setDelay,
  sortable,
  onEdit,
  onDelete,
}: {
  item: TestItem;
  // Held by the list, so that an item keeps its result when the drag layer arrives.
  delay: number;
  setDelay: (delay: number) => void;
  sortable?: SortableBinding;
  onEdit: (item: TestItem) => void;
  onDelete: (uid: string) => void;
}) {
  const t = useT();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  // Once opened it stays mounted, so that closing plays out as before.
  const [menuUsed, setMenuUsed] = useState(false);
  const counter = useTestAllCounter();
  // The counter's value when the item first shows starts nothing.
  const seen = useRef(counter);

  const run = async () => {
    setDelay(-2);
    try {
      setDelay(await testDelay(item.url));
    } catch (e) {
      setDelay(-1);
      pushNotice.error(e);
    }
  };
  const runRef = useRef(run);
  runRef.current = run;
  useEffect(() => {
    if (counter === seen.current) return;
    seen.current = counter;
    void runRef.current();
  }, [counter]);

  const icon = iconSource(item.icon);
  const cachedIcon = useIconCache(icon?.download ? icon.src : '', item.uid, Boolean(icon?.download));
  const fallbackIcon = <NetworkCheck sx={{ fontSize: 40 }} color="primary" />;
  const colour = formatDelayColor(delay);
  return (
    <div
      ref={sortable?.setNodeRef}
      data-testid="test-item"
      data-uid={item.uid}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenuUsed(true);
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      className="MuiBox-root test-item"
      style={{ transform: sortable?.transform, transition: sortable?.transition }}
    >
      <div {...sortable?.handle} className="MuiBox-root test-item__handle">
        <div className="MuiBox-root test-item__icon">
          {!(item.icon ?? '').trim() ? (
            fallbackIcon
          ) : icon ? (
            <IconImage
              sources={icon.download ? [cachedIcon, icon.src] : [icon.src]}
              fallback={fallbackIcon}
              style={{ height: 40 }}
              testId="test-item-icon"
            />
          ) : null}
        </div>
        <Text noWrap variant="body2" style={{ marginTop: 4 }} data-testid="test-item-name">
          {item.name}
        </Text>
      </div>
      <hr className="MuiBox-root test-item__rule" />
      <div className="MuiBox-root test-item__result">
        {delay === -2 ? (
          <LoadingDots />
        ) : (
          <Text
            role="button"
            data-testid="test-item-delay"
            onClick={() => void run()}
            className="test-item__delay"
            color={delay === -1 ? 'primary.main' : colour}
          >
            {delay === -1 ? t('tests.actions.test') : formatDelay(delay)}
          </Text>
        )}
      </div>
      {menuUsed && (
        <Suspense fallback={null}>
          <Menu
            open={menu !== null}
            onClose={() => setMenu(null)}
            anchorReference="anchorPosition"
            anchorPosition={menu ? { top: menu.y, left: menu.x } : undefined}
          >
            <MenuItem
              dense
              onClick={() => {
                setMenu(null);
                onEdit(item);
              }}
            >
              {t('tests.actions.editItem')}
            </MenuItem>
            <MenuItem
              dense
              onClick={() => {
                setMenu(null);
                onDelete(item.uid);
              }}
            >
              {t('tests.actions.delete')}
            </MenuItem>
          </Menu>
        </Suspense>
      )}
    </div>
  );
}

export function TestCard() {
  const t = useT();
  const { settings, mutate, patch } = usePelmar();
  // The backend writes an unset list as null.
  const raw = settings?.test_list;
  const stored = useMemo(() => (raw ? storedTestList(raw) : undefined), [raw]);
  const [list, setList] = useState<TestItem[]>(() => stored ?? defaultTestList());
  // Once opened the dialog stays mounted, so that closing plays out as before.
  const [dialog, setDialog] = useState<{ open: boolean; used: boolean; editing: TestItem | null }>({
    open: false,
    used: false,
    editing: null,
  });
  const [delays, setDelays] = useState<Record<string, number>>({});
  const [sortable, setSortable] = useState<typeof import('./SortableTests') | null>(null);
  const wroteDefaults = useRef(false);
  const loadDrag = () => {
    if (!sortable) void loadSortable().then(setSortable, (e) => console.error('[TestCard] loading reordering failed', e));
  };
  const loadDragRef = useRef(loadDrag);
  loadDragRef.current = loadDrag;
  useEffect(() => whenIdle(() => loadDragRef.current()), []);

  useEffect(() => {
    if (stored) setList(stored);
  }, [stored]);
  // Settings that hold no list at all get the defaults once; an empty list stays empty.
  useEffect(() => {
    if (!settings || stored || wroteDefaults.current) return;
    wroteDefaults.current = true;
    void patch({ test_list: list }).catch((e) => console.error('[TestCard] writing the default list failed', e));
  }, [settings, stored, list, patch]);

  const write = (next: TestItem[]) => patch({ test_list: next });

  const onMove = (from: string, to: string) => {
    const next = moveItem(
      list,
      list.findIndex((i) => i.uid === from),
      list.findIndex((i) => i.uid === to),
    );
    if (!next) return;
    setList(next);
    whenIdle(() => void write(next).catch((e) => pushNotice.error(e)));
  };

  const onDelete = (uid: string) => {
    const next = list.filter((i) => i.uid !== uid);
    setList(next);
    void write(next).catch((e) => pushNotice.error(e));
  };

  const onSave = async (draft: { name: string; icon: string; url: string }) => {
    const editing = dialog.editing;
    if (editing) {
      const next = list.map((i) => (i.uid === editing.uid ? { ...i, ...draft } : i));
      await write(next);
      setList(next);
      await mutate((old) => ({ ...old, test_list: next }));
    } else {
      await write([...list, { uid: newTestUid(), ...draft }]);
      await mutate();
    }
  };

  const card = (item: TestItem, binding?: SortableBinding) => (
    <TestItemCard
      key={item.uid}
      item={item}
      delay={delays[item.uid] ?? -1}
      setDelay={(d) => setDelays((all) => ({ ...all, [item.uid]: d }))}
      sortable={binding}
      onEdit={(i) => setDialog({ open: true, used: true, editing: i })}
      onDelete={onDelete}
    />
  );
  const grid = (
    <div
      data-testid="test-grid"
      data-sortable={sortable ? '' : undefined}
      onPointerEnter={loadDrag}
      onFocus={loadDrag}
      className="MuiBox-root test-grid"
    >
      {list.map((item) =>
        sortable ? (
          <sortable.SortableSlot key={item.uid} id={item.uid}>
            {(binding) => card(item, binding)}
          </sortable.SortableSlot>
        ) : (
          card(item)
        ),
      )}
    </div>
  );

  return (
    <HomeCard
      title={t('home.components.test.title')}
      icon={<NetworkCheckRounded />}
      iconColor="success"
      testId="home-card-test"
      action={
        <div className="MuiBox-root test-actions">
          <Hint title={t('tests.actions.testAll')}>
            <IconButton size="small" data-testid="test-all" onClick={() => void emit('pelmar://test-all')}>
              <RouteRounded fontSize="small" />
            </IconButton>
          </Hint>
          <Hint title={t('tests.actions.create')}>
            <IconButton
              size="small"
              data-testid="test-create"
              onClick={() => setDialog({ open: true, used: true, editing: null })}
            >
              <AddRounded fontSize="small" />
            </IconButton>
          </Hint>
        </div>
      }
    >
      <div className="MuiBox-root test-scroll">
        {sortable ? (
          <sortable.SortableArea ids={list.map((i) => i.uid)} onMove={onMove}>
            {grid}
          </sortable.SortableArea>
        ) : (
          grid
        )}
      </div>
      {dialog.used && (
        <Suspense fallback={null}>
          <TestItemDialog
            open={dialog.open}
            editing={dialog.editing}
            onClose={() => setDialog((d) => ({ ...d, open: false }))}
            onSave={onSave}
          />
        </Suspense>
      )}
    </HomeCard>
  );
}
