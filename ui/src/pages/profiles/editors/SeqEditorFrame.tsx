// The frame the rules, proxies and groups editors share: a form beside the combined list in
// visual mode, the document as YAML in advanced mode.
import {
  closestCenter,
  DndContext,
  type DragEndEvent,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import DeleteForeverRounded from '@mui/icons-material/DeleteForeverRounded';
import UndoRounded from '@mui/icons-material/UndoRounded';
import { alpha, Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, IconButton, useTheme } from '@mui/material';
import type { ReactNode } from 'react';

import { FilterBox } from '../../../components/base/FilterBox';
import { VirtualList } from '../../../components/base/VirtualList';
import { CodeEditor } from '../../../components/editor/CodeEditor';
import { useT } from '../../../services/use-t';
import type { ListEntry } from './seq-logic';
import type { Mode } from './use-seq-editor';

interface Props<T> {
  open: boolean;
  title: string;
  mode: Mode;
  onSwitchMode: () => void;
  text: string;
  onText: (t: string) => void;
  form: ReactNode;
  entries: ListEntry<T>[];
  renderEntry: (e: ListEntry<T>) => ReactNode;
  onSearch: (match: (text: string) => boolean) => void;
  onDrop: (activeId: string, overId: string) => void;
  onRemove: (e: ListEntry<T>) => void;
  onToggleDelete: (e: ListEntry<T>) => void;
  onSave: () => void;
  onClose: () => void;
}

function EntryRow<T>({
  entry,
  children,
  onRemove,
  onToggleDelete,
}: {
  entry: ListEntry<T>;
  children: ReactNode;
  onRemove: () => void;
  onToggleDelete: () => void;
}) {
  const theme = useTheme();
  const draggable = entry.category !== 'original';
  const s = useSortable({ id: entry.id, disabled: !draggable, data: { category: entry.category } });
  const bg =
    entry.category === 'original'
      ? entry.deleted
        ? alpha(theme.palette.error.main, 0.3)
        : theme.palette.mode === 'dark'
          ? theme.palette.background.paper
          : alpha(theme.palette.grey[500], 0.3)
      : alpha(theme.palette.success.main, 0.3);
  return (
    <Box
      ref={s.setNodeRef}
      {...(draggable ? { ...s.attributes, ...s.listeners } : {})}
      data-testid="seq-entry"
      data-category={entry.category}
      data-deleted={entry.deleted ? 'true' : 'false'}
      data-key={entry.key}
      style={{ transform: CSS.Transform.toString(s.transform), transition: s.transition }}
      sx={{
        display: 'flex',
        alignItems: 'center',
        gap: 1,
        px: 1.5,
        py: 0.75,
        mb: '8px',
        borderRadius: '8px',
        bgcolor: bg,
        cursor: draggable ? 'move' : 'default',
        textDecoration: entry.deleted ? 'line-through' : 'none',
        minHeight: 48,
      }}
    >
      <Box sx={{ flex: 1, minWidth: 0 }}>{children}</Box>
      {entry.category === 'original' ? (
        <IconButton
          size="small"
          aria-label={entry.deleted ? 'restore' : 'delete'}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={onToggleDelete}
        >
          {entry.deleted ? <UndoRounded fontSize="small" /> : <DeleteForeverRounded fontSize="small" />}
        </IconButton>
      ) : (
        <IconButton size="small" aria-label="delete" onPointerDown={(e) => e.stopPropagation()} onClick={onRemove}>
          <DeleteForeverRounded fontSize="small" />
        </IconButton>
      )}
    </Box>
  );
}

export function SeqEditorFrame<T>(p: Props<T>) {
  const t = useT();
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    p.onDrop(String(e.active.id), String(e.over.id));
  };
  return (
    <Dialog open={p.open} onClose={p.onClose} maxWidth="xl" fullWidth disableEnforceFocus>
      <DialogTitle sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        {p.title}
        <Button variant="contained" size="small" onClick={p.onSwitchMode} data-testid="seq-mode">
          {p.mode === 'visual' ? t('shared.editorModes.advanced') : t('shared.editorModes.visualization')}
        </Button>
      </DialogTitle>
      <DialogContent sx={{ height: 'calc(100vh - 185px)', display: 'flex', gap: 2, overflow: 'hidden' }}>
        {p.mode === 'visual' ? (
          <>
            <Box sx={{ flex: 1, minWidth: 0, overflowY: 'auto', pt: 1 }} data-testid="seq-form">
              {p.form}
            </Box>
            <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 1, pt: 1 }}>
              <FilterBox onSearch={(match) => p.onSearch(match)} />
              <Box sx={{ flex: 1, minHeight: 0 }} data-testid="seq-list">
                <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
                  <SortableContext items={p.entries.map((e) => e.id)} strategy={verticalListSortingStrategy}>
                    <VirtualList
                      count={p.entries.length}
                      estimateSize={56}
                      overscan={15}
                      getItemKey={(i) => p.entries[i].id}
                      renderItem={(i) => {
                        const entry = p.entries[i];
                        return (
                          <EntryRow
                            entry={entry}
                            onRemove={() => p.onRemove(entry)}
                            onToggleDelete={() => p.onToggleDelete(entry)}
                          >
                            {p.renderEntry(entry)}
                          </EntryRow>
                        );
                      }}
                    />
                  </SortableContext>
                </DndContext>
              </Box>
            </Box>
          </>
        ) : (
          <Box sx={{ flex: 1, minHeight: 0 }}>
            <CodeEditor value={p.text} language="yaml" onChange={p.onText} />
          </Box>
        )}
      </DialogContent>
      <DialogActions>
        <Button variant="outlined" onClick={p.onClose}>
          {t('shared.actions.cancel')}
        </Button>
        <Button variant="contained" onClick={p.onSave} data-testid="seq-save">
          {t('shared.actions.save')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
