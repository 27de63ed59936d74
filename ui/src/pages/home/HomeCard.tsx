// The cards' frame as plain elements with static styles (styles.css, `.home-card`): the first
// page draws six of them, and their styled boxes each cost a style resolution in its first
// render. The palette colour of the icon comes as custom properties.
import { alpha } from '@mui/material/styles';
import type { CSSProperties, ReactNode } from 'react';

import { Hint } from '../../components/base/Hint';
import { usePalette } from '../../theme/app-theme';

export type PaletteName = 'primary' | 'secondary' | 'error' | 'warning' | 'info' | 'success';

interface Props {
  title: ReactNode;
  icon: ReactNode;
  iconColor?: PaletteName;
  action?: ReactNode;
  minHeight?: number | string;
  noContentPadding?: boolean;
  children?: ReactNode;
  testId?: string;
}

export function HomeCard({ title, icon, iconColor = 'primary', action, minHeight, noContentPadding, children, testId }: Props) {
  const main = usePalette()[iconColor].main;
  const colours = { '--card-icon': main, '--card-icon-bg': alpha(main, 0.12) } as CSSProperties;
  return (
    <div data-testid={testId} className="home-card">
      <div className="home-card__header">
        <div className="home-card__icon" style={colours}>
          {icon}
        </div>
        <div className="home-card__title">
          {typeof title === 'string' ? (
            <Hint title={title}>
              <p data-testid="card-title" className="MuiTypography-root MuiTypography-body1 MuiTypography-noWrap home-card__text">
                {title}
              </p>
            </Hint>
          ) : (
            <div className="home-card__node">{title}</div>
          )}
        </div>
        {action && <div className="home-card__action">{action}</div>}
      </div>
      <div
        className={noContentPadding ? 'home-card__content home-card__content--flush' : 'home-card__content'}
        style={{ minHeight }}
      >
        {children}
      </div>
    </div>
  );
}
