// The question before something the user keeps is deleted. Its Delete button takes only a
// deliberate press: the second click of a double-click that opened the dialog (the click
// count is above one) may land on it, and is not an answer.
import { useTranslation } from 'react-i18next';
import { NtButton, NtDialog } from '../../notetaker/kit';

export interface ConfirmDeleteDialogProps {
  open: boolean;
  title: string;
  body: string;
  cancelLabel: string;
  onCancel: () => void;
  onConfirm: () => void;
}

export function ConfirmDeleteDialog({ open, title, body, cancelLabel, onCancel, onConfirm }: ConfirmDeleteDialogProps) {
  const { t } = useTranslation();
  return (
    <NtDialog
      open={open}
      onClose={onCancel}
      title={title}
      description={body}
      closeLabel={cancelLabel}
      className="confirm-delete"
      footer={
        <>
          <NtButton className="confirm-delete__cancel" data-autofocus onClick={onCancel}>
            {cancelLabel}
          </NtButton>
          <NtButton
            variant="danger"
            className="confirm-delete__confirm"
            onClick={(event) => {
              if (event.detail > 1) return;
              onConfirm();
            }}
          >
            {t('common.delete')}
          </NtButton>
        </>
      }
    />
  );
}
