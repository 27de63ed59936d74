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
import {
  alpha,
  Box,
  Button,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  Stack,
  useTheme,
} from '@mui/material';
import type { ReactNode } from 'react';

import { FilterBox } from '../../../components/base/FilterBox';
import { VirtualList } from '../../../components/base/VirtualList';
import { CodeEditor } from '../../../components/editor/CodeEditor';
import { useT } from '../../../services/use-t';
import { dropEntry, type Kind, type ListEntry, removeEntry, toggleDelete } from './seq-logic';
import type { useSeqEditor } from './use-seq-editor';

interface Props<T> {
  open: boolean;
  kind: Kind;
  title: string;
  editor: ReturnType<typeof useSeqEditor<T>>;
  form: ReactNode;
  entries: ListEntry<T>[];
  renderEntry: (e: ListEntry<T>) => ReactNode;
  onSearch: (match: (text: string) => boolean) => void;
  onClose: () => void;
}

// The form's two ways to add what it holds: before or after the profile's own entries.
// `texts` is the editor's key prefix, `testid` the buttons' prefix.
export function AddButtons(p: { texts: string; testid: string; onAdd: (where: 'prepend' | 'append') => void }) {
  const { onAdd, testid } = p;
  const t = useT();
  return (
    <Stack direction="row" spacing={1}>
      <Button fullWidth variant="contained" onClick={() => onAdd('prepend')} data-testid={`${testid}-prepend`}>
        {t(`${p.texts}.actions.prepend`)}
      </Button>
      <Button fullWidth variant="contained" onClick={() => onAdd('append')} data-testid={`${testid}-append`}>
        {t(`${p.texts}.actions.append`)}
      </Button>
    </Stack>
  );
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
  const ed = p.editor;
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const [active, over] = [String(e.active.id), String(e.over.id)];
    ed.setDoc((d) => dropEntry(p.kind, d, active, over));
  };
  return (
    <Dialog open={p.open} onClose={p.onClose} maxWidth="xl" fullWidth disableEnforceFocus>
      <DialogTitle sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        {p.title}
        <Button variant="contained" size="small" onClick={ed.switchMode} data-testid="seq-mode">
          {ed.mode === 'visual' ? t('shared.editorModes.advanced') : t('shared.editorModes.visualization')}
        </Button>
      </DialogTitle>
      <DialogContent sx={{ height: 'calc(100vh - 185px)', display: 'flex', gap: 2, overflow: 'hidden' }}>
        {ed.mode === 'visual' ? (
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
                            onRemove={() => ed.setDoc((d) => removeEntry(p.kind, d, entry.category as 'prepend', entry.key))}
                            onToggleDelete={() => ed.setDoc((d) => toggleDelete(d, entry.key))}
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
            <CodeEditor value={ed.text} language="yaml" onChange={ed.setText} />
          </Box>
        )}
      </DialogContent>
      <DialogActions>
        <Button variant="outlined" onClick={p.onClose}>
          {t('shared.actions.cancel')}
        </Button>
        <Button
          variant="contained"
          disabled={ed.saving}
          aria-busy={ed.saving}
          startIcon={ed.saving ? <CircularProgress size={16} color="inherit" /> : undefined}
          onClick={() => void ed.save()}
          data-testid="seq-save"
        >
          {t('shared.actions.save')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
