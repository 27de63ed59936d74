// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { createRef, forwardRef, useEffect } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { type DialogHandle, DialogRegistryProvider, useDialogFrame, useDialogOpener } from './frame';
import { lazyDialog } from './lazy-dialog';

afterEach(cleanup);

const Probe = forwardRef<DialogHandle>(function Probe(_, ref) {
  const dialog = useDialogFrame('probe-viewer', ref);
  return dialog.open ? <div role="dialog">probe</div> : null;
});

// A module whose arrival the test decides.
function deferred() {
  let arrive!: () => void;
  let loads = 0;
  const module = new Promise<typeof Probe>((resolve) => (arrive = () => resolve(Probe)));
  return {
    load: () => {
      loads++;
      return module;
    },
    arrive,
    loads: () => loads,
  };
}

describe('a dialog loaded at its first open', () => {
  it('loads nothing until opened, then opens once its module has arrived; later opens are direct', async () => {
    const mod = deferred();
    const Lazy = lazyDialog('probe-viewer', mod.load);
    const handle = createRef<DialogHandle>();
    render(<Lazy ref={handle} />);
    expect(mod.loads()).toBe(0);

    act(() => handle.current!.open());
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => mod.arrive());
    expect(await screen.findByRole('dialog')).toBeTruthy();

    act(() => handle.current!.close());
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => handle.current!.open());
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(mod.loads()).toBe(1);
  });

  it('is found and opened by the settings search before its module has loaded', async () => {
    const mod = deferred();
    const Lazy = lazyDialog('probe-viewer', mod.load);
    let found: boolean | undefined;
    function Search() {
      const openDialog = useDialogOpener();
      useEffect(() => {
        found = openDialog('probe-viewer');
      }, [openDialog]);
      return null;
    }
    render(
      <DialogRegistryProvider>
        <Lazy />
        <Search />
      </DialogRegistryProvider>,
    );
    expect(found).toBe(true);
    await act(async () => mod.arrive());
    expect(await screen.findByRole('dialog')).toBeTruthy();
  });
});
