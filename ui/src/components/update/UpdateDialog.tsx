// The update dialog: the offered version, its release notes, and the download with progress.
import { Box, Button, LinearProgress, Typography, useMediaQuery, useTheme } from '@mui/material';
import { alpha } from '@mui/material/styles';
import { forwardRef, type ReactNode, useImperativeHandle, useMemo, useRef, useState } from 'react';
import Markdown, { type Options as MarkdownOptions } from 'react-markdown';
import rehypeRaw from 'rehype-raw';
import rehypeSanitize from 'rehype-sanitize';
import remarkGfm from 'remark-gfm';

import { DialogFrame } from '../../components/base/DialogFrame';
import { cancelUpdateDownload, type DownloadEvent, installUpdate, restartApp } from '../../services/cmds';
import { runMutation } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { openWebUrl } from '../../services/open-url';
import { Channel } from '../../shell';
import {
  IDLE,
  isBreakingRelease,
  nextProgress,
  type OfferedUpdate,
  type Progress,
  progressPercent,
  RELEASE_PAGE,
  UPDATE_QUERY_KEY,
  useUpdate,
} from '../../services/update-check';
import { useLanguage, useT } from '../../services/use-t';
import { useUpdateProgress } from './update-progress';
import { ALERT_COLORS, ALERTS, type AlertType, linkTarget, notesSchema, rehypeAlerts, rehypeHeadingIds } from './release-notes';
import { useQueryClient } from '@tanstack/react-query';

const UPDATE = 'settings.modals.update';

export interface UpdateDialogHandle {
  open: () => void;
}

function openExternal(href: string) {
  openWebUrl(href).catch((e) => pushNotice.error(e));
}

function NoteLink({ href, children, id, name }: { href?: string; children?: ReactNode; id?: string; name?: string }) {
  const target = linkTarget(href);
  const open = (e: React.MouseEvent) => {
    if (target.shown !== '#') return;
    e.preventDefault();
    if (target.external) openExternal(target.external);
  };
  return (
    <a id={id} {...{ name }} href={target.shown} onClick={open} onAuxClick={(e) => e.button === 1 && open(e)}>
      {children}
    </a>
  );
}

const HEADING_SIZES = [24, 19, 16, 14, 14, 14];

export function ReleaseNotes({ body }: { body: string }) {
  const { t } = useLanguage();
  const dark = useTheme().palette.mode === 'dark';
  const rehypePlugins = useMemo(
    () =>
      [
        rehypeRaw,
        rehypeHeadingIds,
        [rehypeAlerts, { label: (a: AlertType) => t(`${UPDATE}.alerts.${a}`) }],
        [rehypeSanitize, notesSchema],
      ] as MarkdownOptions['rehypePlugins'],
    [t],
  );
  const alerts = Object.fromEntries(
    ALERTS.map((a) => [
      `& blockquote.markdown-alert-${a}`,
      {
        borderColor: ALERT_COLORS[a],
        color: 'inherit',
        bgcolor: alpha(ALERT_COLORS[a], dark ? 0.16 : 0.08),
        '& > .markdown-alert-title': { color: ALERT_COLORS[a] },
      },
    ]),
  );
  return (
    <Box
      data-testid="release-notes"
      sx={{
        fontSize: 14,
        lineHeight: 1.65,
        overflowWrap: 'anywhere',
        ...Object.fromEntries(HEADING_SIZES.map((size, i) => [`& h${i + 1}`, { fontSize: size, my: 1 }])),
        '& img': { maxWidth: '100%' },
        '& a': { wordBreak: 'break-all' },
        '& table': { display: 'block', overflow: 'auto', borderCollapse: 'collapse' },
        '& th, & td': { border: 1, borderColor: 'divider', px: 1 },
        '& pre': { overflow: 'auto', p: 1, borderRadius: 1, bgcolor: 'action.hover' },
        '& blockquote': { mx: 0, my: 1, px: 1.5, py: 0.5, borderLeft: 4, borderColor: 'divider', color: 'text.secondary' },
        '& .markdown-alert-title': { fontWeight: 700, my: 0.5 },
        ...alerts,
      }}
    >
      <Markdown remarkPlugins={[remarkGfm]} rehypePlugins={rehypePlugins} components={{ a: NoteLink }}>
        {body}
      </Markdown>
    </Box>
  );
}

export const UpdateDialog = forwardRef<UpdateDialogHandle>(function UpdateDialog(_, ref) {
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState<OfferedUpdate | null>(null);
  useImperativeHandle(ref, () => ({
    open: () => {
      setShown(client.getQueryData<OfferedUpdate | null>(UPDATE_QUERY_KEY) ?? null);
      setOpen(true);
    },
  }));
  // Mounted only while open; a download started here runs on after a close.
  return open ? <UpdateDialogBody shown={shown} setShown={setShown} close={() => setOpen(false)} /> : null;
});

function UpdateDialogBody({
  shown,
  setShown,
  close,
}: {
  shown: OfferedUpdate | null;
  setShown: (u: OfferedUpdate) => void;
  close: () => void;
}) {
  const { t, currentLanguage } = useLanguage();
  const tUpdate = useT(UPDATE);
  const { checkNow } = useUpdate(false);
  const open = true;
  const setOpen = (v: boolean) => void (v || close());
  const [downloading, setDownloading] = useUpdateProgress();
  const [progress, setProgress] = useState<Progress>(IDLE);
  const progressRef = useRef<Progress>(IDLE);
  const wide = useMediaQuery('(min-width:650px)');

  const install = async () => {
    const body = shown?.body;
    if (!shown || !body) return;
    if (isBreakingRelease(body)) {
      pushNotice.error(`${UPDATE}.messages.breakChange`);
      return;
    }
    if (downloading) return;
    setDownloading(true);
    progressRef.current = IDLE;
    setProgress(IDLE);
    const channel = new Channel<DownloadEvent>((ev) => {
      progressRef.current = nextProgress(progressRef.current, ev);
      setProgress(progressRef.current);
    });
    try {
      const { value: outcome } = await runMutation(() => installUpdate(shown.version, channel), {
        id: 'install-app-update',
        errorNotice: false,
      });
      if (outcome === 'update_changed') {
        const next = await checkNow();
        if (next) {
          setShown(next);
          pushNotice.info(`${UPDATE}.messages.available`);
        } else {
          setOpen(false);
          pushNotice.info('settings.components.pelmar.advanced.messages.latestVersion');
        }
      } else if (outcome === 'installed') {
        await runMutation(restartApp, { id: 'restart-app', errorNotice: false });
      }
    } catch (e) {
      pushNotice.error(e);
    } finally {
      channel.drop();
      setDownloading(false);
      progressRef.current = IDLE;
      setProgress(IDLE);
    }
  };

  const cancel = () => {
    if (downloading)
      void runMutation(cancelUpdateDownload, { id: 'cancel-update-download', errorNotice: false }).catch((e) =>
        pushNotice.error(e),
      );
    setOpen(false);
  };
  const percent = progressPercent(progress);
  const notes: ReactNode =
    currentLanguage === 'zh' && shown?.body ? (
      <ReleaseNotes body={shown.body} />
    ) : (
      <Typography>{tUpdate('messages.available')}</Typography>
    );

  return (
    <DialogFrame
      open={open}
      title={
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Box
            component="span"
            sx={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
            data-testid="update-title"
          >
            {tUpdate('title', { version: shown?.version ?? '' })}
          </Box>
          <Button size="small" variant="contained" onClick={() => shown && openExternal(`${RELEASE_PAGE}v${shown.version}`)}>
            {tUpdate('actions.goToRelease')}
          </Button>
        </Box>
      }
      okBtn={tUpdate('actions.update')}
      cancelBtn={t('shared.actions.cancel')}
      contentSx={{
        width: wide ? 560 : 'calc(100vw - 56px)',
        maxWidth: 'calc(100vw - 56px)',
        height: 'min(64vh, 680px)',
        boxSizing: 'border-box',
        overflow: 'auto',
      }}
      onOk={() => void install()}
      onCancel={cancel}
      onClose={() => setOpen(false)}
    >
      {notes}
      {downloading && (
        <LinearProgress
          data-testid="update-progress"
          sx={{ mt: 2 }}
          variant={percent === null ? 'indeterminate' : 'determinate'}
          value={percent ?? undefined}
        />
      )}
    </DialogFrame>
  );
}
