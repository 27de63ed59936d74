import { closestCenter, DndContext, type DragEndEvent, PointerSensor, useSensor, useSensors } from '@dnd-kit/core';
import { rectSortingStrategy, SortableContext, useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import AddRounded from '@mui/icons-material/AddRounded';
import NetworkCheck from '@mui/icons-material/NetworkCheck';
import NetworkCheckRounded from '@mui/icons-material/NetworkCheckRounded';
import RouteRounded from '@mui/icons-material/RouteRounded';
import { alpha, Box, Divider, IconButton, Menu, MenuItem, TextField, Tooltip, Typography, useTheme } from '@mui/material';
import { useEffect, useMemo, useRef, useState } from 'react';

import { DialogFrame } from '../../../components/base/DialogFrame';
import { LoadingDots } from '../../../components/base/Loading';
import { useTestAllCounter } from '../../../providers/app-store';
import { usePelmar } from '../../../providers/settings';
import { testDelay } from '../../../services/cmds';
import { formatDelay, formatDelayColor } from '../../../services/delay-manager';
import { pushNotice } from '../../../services/notice';
import { useT } from '../../../services/use-t';
import { emit } from '../../../shell';
import { iconSource } from '../../../utils/icon-source';
import { HomeCard } from '../HomeCard';
import { defaultTestList, moveItem, newTestUid, storedTestList, type TestItem, testItemError } from '../test-logic';

function TestItemCard({
  item,
  onEdit,
  onDelete,
}: {
  item: TestItem;
  onEdit: (item: TestItem) => void;
  onDelete: (uid: string) => void;
}) {
  const t = useT();
  const theme = useTheme();
  const dark = theme.palette.mode === 'dark';
  const [delay, setDelay] = useState(-1);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const sortable = useSortable({ id: item.uid });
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
  const colour = formatDelayColor(delay);
  return (
    <Box
      ref={sortable.setNodeRef}
      data-testid="test-item"
      data-uid={item.uid}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      sx={{
        transform: CSS.Transform.toString(sortable.transform),
        transition: sortable.transition,
        borderRadius: '8px',
        px: 2,
        py: 1,
        boxShadow: 1,
        bgcolor: alpha(theme.palette.primary.main, dark ? 0.08 : 0.05),
        '&:hover': { bgcolor: alpha(theme.palette.primary.main, dark ? 0.15 : 0.1) },
      }}
    >
      <Box {...sortable.attributes} {...sortable.listeners} sx={{ textAlign: 'center', cursor: 'grab' }}>
        <Box sx={{ height: 40, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          {!(item.icon ?? '').trim() ? (
            <NetworkCheck sx={{ fontSize: 40 }} color="primary" />
          ) : icon ? (
            <img src={icon.src} alt="" style={{ height: 40 }} />
          ) : null}
        </Box>
        <Typography noWrap variant="body2" sx={{ mt: 0.5 }} data-testid="test-item-name">
          {item.name}
        </Typography>
      </Box>
      <Divider sx={{ my: 0.5 }} />
      <Box sx={{ display: 'flex', justifyContent: 'center', color: 'primary.main' }}>
        {delay === -2 ? (
          <LoadingDots />
        ) : (
          <Typography
            role="button"
            data-testid="test-item-delay"
            onClick={() => void run()}
            sx={{
              fontSize: 14,
              cursor: 'pointer',
              px: 0.5,
              borderRadius: 1,
              color: delay === -1 ? 'primary.main' : colour,
              '&:hover': { bgcolor: alpha(theme.palette.primary.main, 0.1) },
            }}
          >
            {delay === -1 ? t('tests.actions.test') : formatDelay(delay)}
          </Typography>
        )}
      </Box>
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
    </Box>
  );
}

const EMPTY = { name: '', icon: '', url: '' };

function TestItemDialog({
  editing,
  open,
  onClose,
  onSave,
}: {
  editing: TestItem | null;
  open: boolean;
  onClose: () => void;
  onSave: (draft: { name: string; icon: string; url: string }) => Promise<void>;
}) {
  const t = useT();
  const [draft, setDraft] = useState(EMPTY);
  const [saving, setSaving] = useState(false);
  const clearTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => {
    if (!open) return;
    clearTimeout(clearTimer.current);
    setDraft(editing ? { name: editing.name, icon: editing.icon, url: editing.url } : EMPTY);
  }, [open, editing]);
  useEffect(() => () => clearTimeout(clearTimer.current), []);

  const close = () => {
    onClose();
    clearTimer.current = setTimeout(() => setDraft(EMPTY), 500);
  };
  const save = async () => {
    if (saving) return;
    const error = testItemError(draft, editing !== null, editing?.uid);
    if (error) {
      pushNotice.error('tests.feedback.errors.saveFailed', t(error));
      return;
    }
    setSaving(true);
    try {
      await onSave(draft);
      close();
    } catch (e) {
      pushNotice.error('tests.feedback.errors.saveFailed', e);
    } finally {
      setSaving(false);
    }
  };
  const field = (key: keyof typeof EMPTY, label: string, rows?: number) => (
    <TextField
      fullWidth
      size="small"
      margin="dense"
      label={t(label)}
      value={draft[key]}
      multiline={rows !== undefined}
      maxRows={rows}
      slotProps={{ htmlInput: { 'data-testid': `test-dialog-${key}` } }}
      onChange={(e) => setDraft((d) => ({ ...d, [key]: e.target.value }))}
    />
  );
  return (
    <DialogFrame
      open={open}
      title={t(editing ? 'tests.actions.edit' : 'tests.actions.create')}
      contentSx={{ width: 375 }}
      loading={saving}
      okBtn={t('shared.actions.save')}
      onOk={() => void save()}
      onCancel={close}
      onClose={close}
    >
      {field('name', 'tests.fields.name')}
      {field('icon', 'tests.fields.icon', 5)}
      {field('url', 'tests.fields.url', 3)}
    </DialogFrame>
  );
}

const whenIdle = (fn: () => void) => {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(fn);
  else setTimeout(fn, 0);
};

export function TestCard() {
  const t = useT();
  const { settings, mutate, patch } = usePelmar();
  // The backend writes an unset list as null.
  const raw = settings?.test_list;
  const stored = useMemo(() => (raw ? storedTestList(raw) : undefined), [raw]);
  const [list, setList] = useState<TestItem[]>(() => stored ?? defaultTestList());
  const [dialog, setDialog] = useState<{ open: boolean; editing: TestItem | null }>({ open: false, editing: null });
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));
  const wroteDefaults = useRef(false);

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

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over) return;
    const next = moveItem(
      list,
      list.findIndex((i) => i.uid === active.id),
      list.findIndex((i) => i.uid === over.id),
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

  return (
    <HomeCard
      title={t('home.components.test.title')}
      icon={<NetworkCheckRounded />}
      iconColor="success"
      testId="home-card-test"
      action={
        <Box sx={{ display: 'flex', gap: 0.5 }}>
          <Tooltip title={t('tests.actions.testAll')}>
            <IconButton size="small" data-testid="test-all" onClick={() => void emit('pelmar://test-all')}>
              <RouteRounded fontSize="small" />
            </IconButton>
          </Tooltip>
          <Tooltip title={t('tests.actions.create')}>
            <IconButton size="small" data-testid="test-create" onClick={() => setDialog({ open: true, editing: null })}>
              <AddRounded fontSize="small" />
            </IconButton>
          </Tooltip>
        </Box>
      }
    >
      <Box sx={{ maxHeight: 180, overflowY: 'auto' }}>
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
          <SortableContext items={list.map((i) => i.uid)} strategy={rectSortingStrategy}>
            <Box
              data-testid="test-grid"
              sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(80px, 1fr))', gap: 1, p: 0.5 }}
            >
              {list.map((item) => (
                <TestItemCard
                  key={item.uid}
                  item={item}
                  onEdit={(i) => setDialog({ open: true, editing: i })}
                  onDelete={onDelete}
                />
              ))}
            </Box>
          </SortableContext>
        </DndContext>
      </Box>
      <TestItemDialog
        open={dialog.open}
        editing={dialog.editing}
        onClose={() => setDialog((d) => ({ ...d, open: false }))}
        onSave={onSave}
      />
    </HomeCard>
  );
}
