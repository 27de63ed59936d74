import { Component, type ErrorInfo, type ReactNode } from 'react';

import { t } from '../../services/i18n';

interface State {
  error?: Error;
}

export class PageErrorBoundary extends Component<
  { children: ReactNode; fallback?: (e: Error) => ReactNode; onError?: (e: Error) => void },
  State
> {
  state: State = {};

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    if (this.props.onError) this.props.onError(error);
    else console.error('[PageErrorBoundary]', error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    if (this.props.fallback) return this.props.fallback(error);
    return (
      <div role="alert" style={{ padding: 16 }}>
        <h2>{t('shared.feedback.errors.unexpected')}</h2>
        <pre>{error.message}</pre>
        <details>
          <summary>{t('shared.feedback.errors.errorStack')}</summary>
          <pre>{error.stack}</pre>
        </details>
      </div>
    );
  }
}
