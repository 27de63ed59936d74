// The toasts: one column at a chosen corner, newest last.
import CloseRounded from '@mui/icons-material/CloseRounded';
import { Alert, Box, IconButton, Link } from '@mui/material';
import { type ReactNode, useSyncExternalStore } from 'react';

import { cutText, PREFIXED_RAW_KEY, RAW_KEY, renderNoticeText } from '../../services/failure';
import { dismissNotice, getNotices, type Notice, pushNotice, subscribeNotices } from '../../services/notice';
import { openWebUrl, SERVICE_PERMISSIONS_DOC_URL } from '../../services/open-url';
import { useT } from '../../services/use-t';

const POSITIONS = ['top-left', 'top-right', 'bottom-left', 'bottom-right'] as const;
type Position = (typeof POSITIONS)[number];

export function noticePosition(value: unknown): Position {
  return (POSITIONS as readonly unknown[]).includes(value) ? (value as Position) : 'top-right';
}

const PERMISSION_FALLBACK = 'settings.feedback.notifications.ruruvService.permissionFallback';
const APP_DATA_NOT_OWNED = 'settings.feedback.notifications.ruruvService.appDataNotOwned';
const SERVICE_PERMISSION_REASON = 'settings.feedback.errors.ruruvService.permissionReason';

type Translate = (key: string, params?: Record<string, unknown>) => string;

const CORE_ALREADY_RUNNING =
  /process pelmar-mihomo(?:-alpha|-al)?(?:\.exe)? (?:\(PID (\d+)\) is still running|remains after IPC failure)[\s\S]*; refusing a second core\s*$/;

// The core refused to start because an earlier one still runs: the raw text means little to
// a user, so it goes under details.
export function coreAlreadyRunning(text: string): { pid?: string; serviceRejected: boolean } | null {
  const m = CORE_ALREADY_RUNNING.exec(text);
  if (!m) return null;
  return { pid: m[1], serviceRejected: text.startsWith('Service core rejected:') };
}

function RepairLink({ t }: { t: Translate }) {
  return (
    <Link
      component="button"
      color="inherit"
      sx={{ verticalAlign: 'baseline', fontWeight: 600 }}
      onClick={() => openWebUrl(SERVICE_PERMISSIONS_DOC_URL).catch((e) => console.error('[NoticeManager] open failed:', e))}
    >
      {t('settings.feedback.errors.ruruvService.viewRepairInstructions')}
    </Link>
  );
}

function CoreAlreadyRunning({
  text,
  pid,
  serviceRejected,
  t,
}: {
  text: string;
  pid?: string;
  serviceRejected: boolean;
  t: Translate;
}) {
  return (
    <Box data-notice-kind="core-already-running">
      {serviceRejected && (
        <div>
          {t(SERVICE_PERMISSION_REASON)} <RepairLink t={t} />
        </div>
      )}
      <div>{t('settings.feedback.errors.ruruvService.coreAlreadyRunning')}</div>
      {pid && <div>PID {pid}</div>}
      <details>
        <summary>{t('settings.feedback.errors.ruruvService.errorDetails')}</summary>
        <Box
          sx={{
            userSelect: 'text',
            whiteSpace: 'pre-wrap',
            wordBreak: 'break-all',
            maxHeight: 160,
            overflow: 'auto',
            fontSize: 12,
          }}
        >
          {text}
        </Box>
      </details>
    </Box>
  );
}

// What a right click copies: the part a user would paste into a report.
export function noticePlainText(n: Notice, t: Translate): string {
  if (n.content.kind === 'message') return typeof n.content.message === 'string' ? n.content.message : '';
  const p = n.content.params ?? {};
  if (n.content.key === PERMISSION_FALLBACK) return String(p.reason ?? '');
  if (n.content.key === APP_DATA_NOT_OWNED) return String(p.command ?? '');
  if (n.content.key === RAW_KEY || n.content.key === PREFIXED_RAW_KEY) return String(p.message ?? '');
  return renderNoticeText(n.content, t, false);
}

function body(n: Notice, t: Translate): ReactNode {
  const full = n.content.kind === 'message' ? n.content.message : renderNoticeText(n.content, t, false);
  const running = typeof full === 'string' ? coreAlreadyRunning(full) : null;
  if (running) return <CoreAlreadyRunning text={full as string} t={t} {...running} />;
  if (n.content.kind === 'message') {
    const m = n.content.message;
    return typeof m === 'string' ? cutText(m) : m;
  }
  if (n.content.key === PERMISSION_FALLBACK) {
    return (
      <>
        {renderNoticeText({ ...n.content, params: { ...n.content.params, reason: t(SERVICE_PERMISSION_REASON) } }, t)}{' '}
        <RepairLink t={t} />
      </>
    );
  }
  if (n.content.key === APP_DATA_NOT_OWNED) {
    return (
      <>
        {renderNoticeText(n.content, t)}
        <Box component="pre" sx={{ userSelect: 'text', whiteSpace: 'pre-wrap', m: '6px 0 0' }}>
          <code>{String(n.content.params?.command ?? '')}</code>
        </Box>
      </>
    );
  }
  return renderNoticeText(n.content, t);
}

export function NoticeManager({ position }: { position?: unknown }) {
  const notices = useSyncExternalStore(subscribeNotices, getNotices);
  const t = useT();
  const pos = noticePosition(position);
  const [vertical, horizontal] = pos.split('-');
  const copy = async (n: Notice) => {
    try {
      await navigator.clipboard.writeText(noticePlainText(n, t));
      pushNotice.success('shared.feedback.notifications.common.copySuccess', 1000);
    } catch (e) {
      console.error('[NoticeManager] copy to clipboard failed:', e);
    }
  };
  return (
    <Box
      data-testid="notices"
      sx={{
        position: 'fixed',
        [vertical]: 20,
        [horizontal]: 20,
        zIndex: 1500,
        maxWidth: 360,
        display: 'flex',
        flexDirection: 'column',
        gap: '10px',
        pointerEvents: 'none',
      }}
    >
      {notices.map((n) => (
        <Alert
          key={n.id}
          variant="filled"
          severity={n.type}
          data-notice-code={n.code}
          sx={{ pointerEvents: 'auto', wordBreak: 'break-word' }}
          onContextMenu={(e) => {
            e.preventDefault();
            void copy(n);
          }}
          action={
            <IconButton size="small" color="inherit" aria-label="close" onClick={() => dismissNotice(n.id)}>
              <CloseRounded fontSize="small" />
            </IconButton>
          }
        >
          {body(n, t)}
        </Alert>
      ))}
    </Box>
  );
}
