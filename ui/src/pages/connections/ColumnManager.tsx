// Which table columns show and in which order: tick to show, drag to reorder.
import { closestCenter, DndContext, type DragEndEvent, PointerSensor, useSensor, useSensors } from '@dnd-kit/core';
import { SortableContext, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import DragIndicatorRounded from '@mui/icons-material/DragIndicatorRounded';
import { Box, Button, Checkbox, Dialog, DialogActions, DialogContent, DialogTitle, Typography } from '@mui/material';

import { useT } from '../../services/use-t';
import { COLUMNS, type ColumnId, columnOrder, isLastVisible, type TableSettings } from './logic';

const labelOf = new Map(COLUMNS.map((c) => [c.id, c.labelKey]));

function ColumnLine({
  id,
  settings,
  onVisible,
}: {
  id: ColumnId;
  settings: TableSettings;
  onVisible: (id: ColumnId, visible: boolean) => void;
}) {
  const t = useT();
  const sortable = useSortable({ id });
  const visible = settings.visibility[id] !== false;
  return (
    <Box
      ref={sortable.setNodeRef}
      data-testid="column-line"
      data-col={id}
      style={{ transform: CSS.Transform.toString(sortable.transform), transition: sortable.transition }}
      sx={{ display: 'flex', alignItems: 'center', py: 0.25, opacity: sortable.isDragging ? 0.6 : 1 }}
    >
      <Checkbox
        size="small"
        checked={visible}
        disabled={visible && isLastVisible(settings, id)}
        onChange={(e) => onVisible(id, e.target.checked)}
        slotProps={{ input: { 'aria-label': t(labelOf.get(id)!) } }}
      />
      <Typography sx={{ flex: 1, fontSize: 14 }}>{t(labelOf.get(id)!)}</Typography>
      <Box
        component="button"
        type="button"
        aria-label={t('connections.components.columnManager.dragHandle')}
        {...sortable.attributes}
        {...sortable.listeners}
        sx={{ border: 0, background: 'none', cursor: 'grab', color: 'text.secondary', display: 'flex', p: 0.5 }}
      >
        <DragIndicatorRounded fontSize="small" />
      </Box>
    </Box>
  );
}

export function ColumnManager({
  settings,
  onVisible,
  onMove,
  onReset,
  onClose,
}: {
  settings: TableSettings;
  onVisible: (id: ColumnId, visible: boolean) => void;
  onMove: (from: ColumnId, to: ColumnId) => void;
  onReset: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));
  const order = columnOrder(settings.order);
  const end = (e: DragEndEvent) => {
    if (e.over && e.active.id !== e.over.id) onMove(e.active.id as ColumnId, e.over.id as ColumnId);
  };
  return (
    <Dialog open onClose={onClose} maxWidth="xs" fullWidth>
      <DialogTitle>{t('connections.components.columnManager.title')}</DialogTitle>
      <DialogContent data-testid="column-manager">
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={end}>
          <SortableContext items={order} strategy={verticalListSortingStrategy}>
            {order.map((id) => (
              <ColumnLine key={id} id={id} settings={settings} onVisible={onVisible} />
            ))}
          </SortableContext>
        </DndContext>
      </DialogContent>
      <DialogActions>
        <Button onClick={onReset} data-testid="columns-reset">
          {t('shared.actions.resetToDefault')}
        </Button>
        <Button variant="outlined" onClick={onClose}>
          {t('shared.actions.close')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
