// One release note in the modal frame; every dismissal goes to the caller.
import { lazy, Suspense } from 'react';
import { useTranslation } from 'react-i18next';
import { ModalDialog } from './ModalDialog';
import type { ReleaseNote } from './releaseNotes';

const ReleaseNoteMarkdown = lazy(() => import('./ReleaseNoteMarkdown'));

export interface WhatsNewDialogProps {
  note: ReleaseNote;
  open: boolean;
  onDismiss: () => void;
}

export function WhatsNewDialog({ note, open, onDismiss }: WhatsNewDialogProps) {
  const { t } = useTranslation();
  return (
    <ModalDialog
      open={open}
      title={t('whatsNew.title', { version: note.version })}
      closeLabel={t('common.close')}
      className="whats-new"
      onOpenChange={(next) => {
        if (!next) onDismiss();
      }}
    >
      <Suspense fallback={null}>
        <ReleaseNoteMarkdown markdown={note.markdown} />
      </Suspense>
    </ModalDialog>
  );
}
