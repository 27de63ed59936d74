import { usePelmar } from '../providers/settings';
import { useMemoryData, useTrafficData } from './traffic';
import { useVisibility } from './visibility';

// The streams a traffic panel shows: open only while the window is seen, memory and the
// graph as the settings ask.
export function useTrafficPanel() {
  const { settings } = usePelmar();
  const visible = useVisibility();
  const showMemory = settings?.enable_memory_usage ?? true;
  const showGraph = (settings?.traffic_graph ?? true) && visible;
  const { response: traffic } = useTrafficData({ enabled: visible });
  const { response: memory } = useMemoryData({ enabled: visible && showMemory });
  return { visible, showMemory, showGraph, traffic, memory };
}
