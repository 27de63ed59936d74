// Whether an update is downloading, held above every update dialog of the window so that a
// dialog opened while another downloads shows that download and starts no second one.
import { createContext, type ReactNode, useContext, useState } from 'react';

type UpdateProgress = [boolean, (v: boolean) => void];
const UpdateProgressContext = createContext<UpdateProgress | null>(null);

export function UpdateProgressProvider({ children }: { children: ReactNode }) {
  const state = useState(false);
  return <UpdateProgressContext.Provider value={state}>{children}</UpdateProgressContext.Provider>;
}

export function useUpdateProgress(): UpdateProgress {
  const v = useContext(UpdateProgressContext);
  if (!v) throw new Error('useUpdateProgress must be used within UpdateProgressProvider');
  return v;
}
