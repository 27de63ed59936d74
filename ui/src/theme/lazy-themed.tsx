// A component loaded when first drawn, inside the component library's theme: the theme's
// module loads beside it, so the first page, which uses none of the library, carries neither.
import { type ComponentType, forwardRef, lazy, type LazyExoticComponent } from 'react';

export const loadMuiScope = () => import('./mui-scope');

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyThemed<C extends ComponentType<any>>(load: () => Promise<{ default: C }>): LazyExoticComponent<C> {
  return lazy(async () => {
    const [{ MuiScope }, { default: Inner }] = await Promise.all([loadMuiScope(), load()]);
    const Wrapped = Inner as ComponentType<Record<string, unknown>>;
    const Themed = forwardRef<unknown, Record<string, unknown>>(function Themed(props, ref) {
      return (
        <MuiScope>
          <Wrapped {...props} ref={ref} />
        </MuiScope>
      );
    });
    return { default: Themed as unknown as C };
  });
}
