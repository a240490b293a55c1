// The recording-consent notice: shown before the first recording (or when the back end asks
// for it). Confirming records the consent and retries the start that was waiting for it.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy } from 'lucide-react';
import { useCopied } from '../useCopied';
import { NtButton, NtDialog, NtIconButton } from '../kit';
import { useNotetakerViewStore, type StartRequest } from '../../stores/notetakerView';

export interface ConsentDialogProps {
  /** Stores the consent; false when the save failed (it showed its error). */
  saveConsent: () => Promise<boolean>;
  retry: (start: StartRequest) => void;
}

export function ConsentDialog({ saveConsent, retry }: ConsentDialogProps) {
  const { t } = useTranslation();
  const open = useNotetakerViewStore((state) => state.consentOpen);
  const [ticked, setTicked] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [copied, copy] = useCopied();
  useEffect(() => {
    if (open) setTicked(false);
  }, [open]);

  const close = () => useNotetakerViewStore.getState().closeConsent();
  const confirm = async () => {
    setConfirming(true);
    try {
      if (!(await saveConsent())) return;
      const pending = useNotetakerViewStore.getState().pendingStart;
      close();
      if (pending) retry(pending);
    } finally {
      setConfirming(false);
    }
  };
  const line = t('notetaker.consent.line');
  return (
    <NtDialog
      open={open}
      onClose={close}
      title={t('notetaker.consent.title')}
      closeLabel={t('notetaker.consent.close')}
      className="nt-consent"
      footer={
        <>
          <NtButton onClick={close}>{t('notetaker.consent.cancel')}</NtButton>
          <NtButton variant="record" disabled={!ticked || confirming} onClick={() => void confirm()} data-consent-start>
            {t('notetaker.consent.start')}
          </NtButton>
        </>
      }
    >
      <p>{t('notetaker.consent.body')}</p>
      <p>{t('notetaker.consent.tell')}</p>
      <div className="nt-consent__line">
        <span className="nt-selectable">{line}</span>
        <NtIconButton
          size="sm"
          label={t('notetaker.consent.copy')}
          icon={copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
          onClick={() => void copy(line)}
        />
      </div>
      <label className="nt-consent__check">
        <input type="checkbox" checked={ticked} onChange={(event) => setTicked(event.target.checked)} data-consent-box />
        {t('notetaker.consent.checkbox')}
      </label>
    </NtDialog>
  );
}
