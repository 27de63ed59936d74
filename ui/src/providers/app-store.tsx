// What is not a plain command result: run state, pending failures, sidecar failures, profile
// update progress and the test-all counter. Sequence numbers keep late replies from
// overwriting newer state.
import { createContext, type ReactNode, useContext, useEffect, useMemo, useReducer, useRef } from 'react';

import {
  getPendingFailures,
  getRuntimeState,
  getSidecarFailure,
  type PendingFailure,
  type RunStateView,
  type SidecarFailureSnapshot,
} from '../services/cmds';

export interface AppState {
  runState?: RunStateView;
  pendingFailures: PendingFailure[];
  sidecarFailure?: SidecarFailureSnapshot;
  profileUpdates: { loading: Set<string>; updateRevisions: Map<string, number>; timerRevisions: Map<string, number> };
  testAllCounter: number;
}

export type AppAction =
  | { type: 'runState/loaded'; runState: RunStateView }
  | { type: 'pendingFailures/loaded'; failures: PendingFailure[] }
  | { type: 'sidecarFailure/loaded'; snapshot: SidecarFailureSnapshot }
  | { type: 'profileUpdate/started'; uid: string }
  | { type: 'profileUpdate/completed'; uid: string }
  | { type: 'profileUpdate/timerTick'; uid: string }
  | { type: 'profileLoading/set'; uids: string[]; loading: boolean }
  | { type: 'testAll/requested' };

export const initialAppState = (): AppState => ({
  pendingFailures: [],
  profileUpdates: { loading: new Set(), updateRevisions: new Map(), timerRevisions: new Map() },
  testAllCounter: 0,
});

function bump(m: Map<string, number>, uid: string) {
  const next = new Map(m);
  next.set(uid, (m.get(uid) ?? 0) + 1);
  return next;
}

export function appReducer(state: AppState, action: AppAction): AppState {
  const pu = state.profileUpdates;
  switch (action.type) {
    case 'runState/loaded':
      return { ...state, runState: action.runState };
    case 'pendingFailures/loaded':
      return { ...state, pendingFailures: action.failures };
    case 'sidecarFailure/loaded':
      if (state.sidecarFailure && action.snapshot.revision <= state.sidecarFailure.revision) return state;
      return { ...state, sidecarFailure: action.snapshot };
    case 'profileUpdate/started':
      if (pu.loading.has(action.uid)) return state;
      return { ...state, profileUpdates: { ...pu, loading: new Set([...pu.loading, action.uid]) } };
    case 'profileUpdate/completed': {
      const loading = new Set(pu.loading);
      loading.delete(action.uid);
      return { ...state, profileUpdates: { ...pu, loading, updateRevisions: bump(pu.updateRevisions, action.uid) } };
    }
    case 'profileUpdate/timerTick':
      return { ...state, profileUpdates: { ...pu, timerRevisions: bump(pu.timerRevisions, action.uid) } };
    case 'profileLoading/set': {
      const loading = new Set(pu.loading);
      for (const uid of action.uids) {
        if (action.loading) loading.add(uid);
        else loading.delete(uid);
      }
      if (loading.size === pu.loading.size && [...loading].every((u) => pu.loading.has(u))) return state;
      return { ...state, profileUpdates: { ...pu, loading } };
    }
    case 'testAll/requested':
      return { ...state, testAllCounter: state.testAllCounter + 1 };
  }
}

export interface StoreReads {
  readRunState: () => Promise<RunStateView | undefined>;
  runStateArrived: (rs: RunStateView) => void;
  readPendingFailures: () => Promise<void>;
  stale: () => void;
}

export interface StoreCalls {
  getRuntimeState: () => Promise<RunStateView>;
  getSidecarFailure: () => Promise<SidecarFailureSnapshot>;
  getPendingFailures: () => Promise<PendingFailure[]>;
}

// The sequencing, apart from React so it can be driven directly.
export function createStoreReads(dispatch: (a: AppAction) => void, calls: StoreCalls): StoreReads {
  let runSeq = 0;
  let storedRunState: RunStateView | undefined;
  const running = new Map<number, Promise<RunStateView>>();
  let failureSeq = 0;
  return {
    async readRunState() {
      const seq = ++runSeq;
      const p = calls.getRuntimeState();
      running.set(seq, p);
      try {
        const rs = await p;
        if (seq === runSeq) {
          storedRunState = rs;
          dispatch({ type: 'runState/loaded', runState: rs });
          return rs;
        }
        const newer = [...running.entries()].filter(([s]) => s > seq).sort(([a], [b]) => b - a)[0];
        if (newer) return newer[1];
        return storedRunState ?? rs;
      } finally {
        running.delete(seq);
      }
    },
    runStateArrived(rs) {
      runSeq += 1;
      storedRunState = rs;
      dispatch({ type: 'runState/loaded', runState: rs });
    },
    async readPendingFailures() {
      const seq = ++failureSeq;
      await Promise.all([
        calls.getSidecarFailure().then(
          (s) => seq === failureSeq && dispatch({ type: 'sidecarFailure/loaded', snapshot: s }),
          (e) => console.error('[app-store] Sidecar failure could not be read:', e),
        ),
        calls.getPendingFailures().then(
          (f) => seq === failureSeq && dispatch({ type: 'pendingFailures/loaded', failures: f }),
          (e) => console.error('[app-store] pending failures could not be read:', e),
        ),
      ]);
    },
    stale() {
      runSeq += 1;
      failureSeq += 1;
    },
  };
}

interface StoreValue {
  state: AppState;
  dispatch: (a: AppAction) => void;
  reads: StoreReads;
}

const StoreContext = createContext<StoreValue | null>(null);

export function AppStoreProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(appReducer, undefined, initialAppState);
  const reads = useMemo(() => createStoreReads(dispatch, { getRuntimeState, getSidecarFailure, getPendingFailures }), []);
  const visibleRef = useRef(() => typeof document === 'undefined' || document.visibilityState === 'visible');
  useEffect(() => {
    const both = () => {
      void reads.readRunState().catch((e) => console.error('[app-store] run state could not be read:', e));
      void reads.readPendingFailures();
    };
    both();
    const onChange = () => visibleRef.current() && both();
    window.addEventListener('focus', onChange);
    document.addEventListener('visibilitychange', onChange);
    const poll = setInterval(() => {
      if (visibleRef.current()) void reads.readRunState().catch(() => {});
    }, 30000);
    return () => {
      window.removeEventListener('focus', onChange);
      document.removeEventListener('visibilitychange', onChange);
      clearInterval(poll);
      reads.stale();
    };
  }, [reads]);
  const value = useMemo(() => ({ state, dispatch, reads }), [state, reads]);
  return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>;
}

function useStore(): StoreValue {
  const v = useContext(StoreContext);
  if (!v) throw new Error('app store is missing its provider');
  return v;
}

export const useRunState = () => useStore().state.runState;
export const usePendingFailures = () => useStore().state.pendingFailures;
export const useSidecarFailure = () => useStore().state.sidecarFailure;
export const useProfileUpdates = () => useStore().state.profileUpdates;
export const useProfileLoading = () => useStore().state.profileUpdates.loading;
export const useTestAllCounter = () => useStore().state.testAllCounter;
export const useStoreDispatch = () => useStore().dispatch;
export const useStoreReads = () => useStore().reads;
export function useSetProfileLoading() {
  const dispatch = useStore().dispatch;
  return (uids: string[], loading: boolean) => dispatch({ type: 'profileLoading/set', uids, loading });
}
