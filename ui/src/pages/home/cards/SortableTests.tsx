import { closestCenter, DndContext, type DragEndEvent, PointerSensor, useSensor, useSensors } from '@dnd-kit/core';
import { rectSortingStrategy, SortableContext, useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import type { ReactNode } from 'react';

// What an item needs to be dragged: its node, its handle's props and its place while moving.
export interface SortableBinding {
  setNodeRef: (node: HTMLElement | null) => void;
  handle: object;
  transform: string | undefined;
  transition: string | undefined;
}

export function SortableArea({
  ids,
  onMove,
  children,
}: {
  ids: string[];
  onMove: (from: string, to: string) => void;
  children: ReactNode;
}) {
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (over) onMove(String(active.id), String(over.id));
  };
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <SortableContext items={ids} strategy={rectSortingStrategy}>
        {children}
      </SortableContext>
    </DndContext>
  );
}

export function SortableSlot({ id, children }: { id: string; children: (binding: SortableBinding) => ReactNode }) {
  const s = useSortable({ id });
  return children({
    setNodeRef: s.setNodeRef,
    handle: { ...s.attributes, ...s.listeners },
    transform: CSS.Transform.toString(s.transform),
    transition: s.transition ?? undefined,
  });
}
