import type { CSSProperties, ReactNode } from 'react';

import { usePalette } from '../../theme/app-theme';
import { PageErrorBoundary } from './PageErrorBoundary';

interface Props {
  title?: ReactNode;
  header?: ReactNode;
  contentStyle?: CSSProperties;
  full?: boolean;
  children?: ReactNode;
}

// Plain elements with static styles (styles.css, `.base-page`): every page draws one.
export function BasePage({ title, header, contentStyle, full, children }: Props) {
  const palette = usePalette();
  const dark = palette.mode === 'dark';
  return (
    <PageErrorBoundary>
      <div className="base-page">
        <header data-window-drag-region="true" style={{ userSelect: 'none' }}>
          <p className="MuiTypography-root MuiTypography-body1 base-page__title" data-window-drag-region="true">
            {title}
          </p>
          {header}
        </header>
        <div
          className={full ? 'base-container no-padding' : 'base-container'}
          style={{ backgroundColor: dark ? '#1e1f27' : palette.background.default }}
        >
          <section>
            <div className="MuiBox-root base-content" style={contentStyle}>
              {children}
            </div>
          </section>
        </div>
      </div>
    </PageErrorBoundary>
  );
}
