// @vitest-environment jsdom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { DialogFrame } from './DialogFrame';
import { PageErrorBoundary } from './PageErrorBoundary';

afterEach(cleanup);

describe('DialogFrame', () => {
  it('leaves out the buttons it is told to, rather than greying them', () => {
    const onOk = vi.fn();
    const view = render(
      <DialogFrame open title="T" disableCancel onOk={onOk}>
        body
      </DialogFrame>,
    );
    expect(view.queryByText('shared.actions.cancel')).toBeNull();
    fireEvent.click(view.getByText('shared.actions.confirm'));
    expect(onOk).toHaveBeenCalled();
    view.rerender(
      <DialogFrame open title="T" disableFooter>
        body
      </DialogFrame>,
    );
    expect(view.queryByText('shared.actions.confirm')).toBeNull();
  });

  it('the OK button is busy and cannot be pressed while loading', () => {
    const onOk = vi.fn();
    const view = render(<DialogFrame open title="T" loading onOk={onOk} />);
    const ok = view.getByText('shared.actions.confirm').closest('button')!;
    expect(ok.disabled).toBe(true);
    expect(ok.querySelector('.MuiCircularProgress-root')).not.toBeNull();
  });
});

describe('PageErrorBoundary', () => {
  it('replaces a failing page by its heading, message and stack', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const Broken = () => {
      throw new Error('page broke');
    };
    const view = render(
      <PageErrorBoundary>
        <Broken />
      </PageErrorBoundary>,
    );
    expect(view.getByText('shared.feedback.errors.unexpected')).toBeTruthy();
    expect(view.getByText('page broke')).toBeTruthy();
    expect(view.getByText('shared.feedback.errors.errorStack')).toBeTruthy();
  });
});
