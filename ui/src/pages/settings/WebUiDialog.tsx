// The web dashboards' address templates, each stored as soon as it changes.
import CheckRounded from '@mui/icons-material/CheckRounded';
import CloseRounded from '@mui/icons-material/CloseRounded';
import DeleteRounded from '@mui/icons-material/DeleteRounded';
import EditRounded from '@mui/icons-material/EditRounded';
import OpenInNewRounded from '@mui/icons-material/OpenInNewRounded';
import { Box, Button, Divider, IconButton, List, TextField, Tooltip, Typography } from '@mui/material';
import { useQueryClient } from '@tanstack/react-query';
import { forwardRef, useState } from 'react';

import { DialogFrame } from '../../components/base/DialogFrame';
import { EmptyState } from '../../components/base/EmptyState';
import { useRuruvInfo } from '../../providers/core-hooks';
import { SETTINGS_KEY, usePelmar } from '../../providers/settings';
import { type IPelmar } from '../../services/cmds';
import { useLockFn } from '../../services/mutation';
import { pushNotice } from '../../services/notice';
import { openWebUrl } from '../../services/open-url';
import { useT } from '../../services/use-t';
import { templateParts, webUiAddress, WebUiError, webUiList } from './controller-logic';
import { type DialogHandle, useDialogFrame } from './frame';

const WEB_UI = 'settings.modals.webUI';

export const WebUiDialog = forwardRef<DialogHandle>(function WebUiDialog(_, ref) {
  const t = useT();
  const tWebUi = useT(WEB_UI);
  const client = useQueryClient();
  const { settings, patch } = usePelmar();
  const { ruruvInfo } = useRuruvInfo();
  const [editing, setEditing] = useState<number | null>(null);
  const [adding, setAdding] = useState(false);
  const [draft, setDraft] = useState('');
  const list = webUiList(settings);

  const onOpen = () => {
    setEditing(null);
    setAdding(false);
  };
  const dialog = useDialogFrame('web-ui-viewer', ref, onOpen);

  const store = async (next: string[]) => {
    client.setQueryData<IPelmar>(SETTINGS_KEY, (old) => ({ ...old, web_ui_list: next }));
    try {
      await patch({ web_ui_list: next });
    } catch (e) {
      pushNotice.error(e);
    }
  };
  const addEntry = useLockFn(async (text: string) => {
    setAdding(false);
    await store([...list, text]);
  });
  const editEntry = useLockFn(async (index: number, text: string | undefined) => {
    setEditing(null);
    await store(list.map((v, i) => (i === index ? (text ?? '') : v)));
  });
  const deleteEntry = useLockFn(async (index: number) => {
    await store(list.filter((_, i) => i !== index));
  });

  const openUrl = async (template: string) => {
    try {
      const url = webUiAddress(template, ruruvInfo as { server?: string; secret?: string } | undefined);
      if (url === null) return;
      await openWebUrl(url);
    } catch (e) {
      const reason = e instanceof WebUiError ? t(e.key, e.params) : e;
      pushNotice.error(WEB_UI + '.messages.openFailed', reason);
    }
  };

  const editRow = (onSave: () => void, onCancel: () => void) => (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, py: 0.5 }}>
      <TextField
        fullWidth
        size="small"
        autoFocus
        autoComplete="off"
        value={draft}
        placeholder={tWebUi('placeholders.template')}
        onChange={(e) => setDraft(e.target.value)}
        sx={{ input: { py: '6px', fontSize: 14 } }}
      />
      <Tooltip title={t('shared.actions.save')}>
        <IconButton size="small" color="primary" onClick={onSave} aria-label={t('shared.actions.save')}>
          <CheckRounded fontSize="small" />
        </IconButton>
      </Tooltip>
      <Tooltip title={t('shared.actions.cancel')}>
        <IconButton size="small" onClick={onCancel} aria-label={t('shared.actions.cancel')}>
          <CloseRounded fontSize="small" />
        </IconButton>
      </Tooltip>
    </Box>
  );

  const entry = (template: string, i: number) => (
    <Box key={i} data-testid="web-ui-entry">
      {editing === i ? (
        editRow(
          () => void editEntry(i, draft),
          () => setEditing(null),
        )
      ) : (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, py: 0.5 }}>
          <Tooltip title={template}>
            <Typography
              sx={{
                flex: 1,
                minWidth: 0,
                fontSize: 14,
                whiteSpace: 'nowrap',
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                color: template === '' ? 'text.secondary' : 'text.primary',
              }}
            >
              {template === ''
                ? 'NULL'
                : templateParts(template).map((p, j) =>
                    p.placeholder ? (
                      <Box key={j} component="span" sx={{ color: 'primary.main' }}>
                        {p.text}
                      </Box>
                    ) : (
                      <span key={j}>{p.text}</span>
                    ),
                  )}
            </Typography>
          </Tooltip>
          <Tooltip title={tWebUi('actions.openUrl')}>
            <IconButton size="small" data-setting-target="web-ui-open" onClick={() => void openUrl(template)}>
              <OpenInNewRounded fontSize="small" />
            </IconButton>
          </Tooltip>
          <Tooltip title={t('shared.actions.edit')}>
            <IconButton
              size="small"
              data-setting-target="web-ui-edit"
              onClick={() => {
                setDraft(template);
                setAdding(false);
                setEditing(i);
              }}
            >
              <EditRounded fontSize="small" />
            </IconButton>
          </Tooltip>
          <Tooltip title={t('shared.actions.delete')}>
            <IconButton size="small" data-setting-target="web-ui-delete" onClick={() => void deleteEntry(i)}>
              <DeleteRounded fontSize="small" />
            </IconButton>
          </Tooltip>
        </Box>
      )}
      <Divider />
    </Box>
  );

  return (
    <DialogFrame
      {...dialog.frame}
      title={
        <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
          {tWebUi('title')}
          <Button
            variant="contained"
            size="small"
            disabled={adding}
            data-setting-target="web-ui-new"
            onClick={() => {
              setDraft('');
              setEditing(null);
              setAdding(true);
            }}
          >
            {t('shared.actions.new')}
          </Button>
        </Box>
      }
      contentSx={{ width: 450, height: 300, overflowY: 'auto', userSelect: 'text' }}
      disableOk
      cancelBtn={t('shared.actions.close')}
    >
      <Box data-settings-dialog="web-ui-viewer" data-setting-target="web-ui-viewer" sx={{ height: '100%' }}>
        {list.length === 0 && !adding ? (
          <EmptyState extra={<Typography sx={{ fontSize: 12, mt: 2 }}>{tWebUi('messages.hint')}</Typography>} />
        ) : (
          <List disablePadding>
            {list.map(entry)}
            {adding &&
              editRow(
                () => void addEntry(draft),
                () => setAdding(false),
              )}
          </List>
        )}
      </Box>
    </DialogFrame>
  );
});
