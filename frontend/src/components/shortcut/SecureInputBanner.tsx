// Warns while macOS Secure Input blocks shortcuts. Other systems never report a block, so
// there it stays hidden.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, ExternalLink, X } from 'lucide-react';
import { commands, type SecureInputStatus } from '../../lib/commands';
import { useEvent } from '../../lib/hooks';
import { openUrl } from '../../main/shellServices';
import './shortcut.css';

export const SECURE_INPUT_HELP_URL = 'https://support.apple.com/guide/terminal/use-secure-keyboard-entry-trml109/mac';

export function secureInputBlocked(status: SecureInputStatus | null): boolean {
  if (!status) return false;
  const affected = status.degraded_bindings.length > 0 || status.uncovered_bindings.length > 0;
  return (status.sustained && affected) || status.recorder_blocked;
}

export function SecureInputBanner() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<SecureInputStatus | null>(null);
  const [dismissed, setDismissed] = useState(false);
  useEffect(() => {
    commands.getSecureInputStatus().then(setStatus, (error) => console.error('Failed to get secure input status:', error));
  }, []);
  useEvent<SecureInputStatus>('secure-input-changed', setStatus);
  const blocked = secureInputBlocked(status);
  // The dismissal lasts as long as the condition.
  useEffect(() => {
    if (!blocked) setDismissed(false);
  }, [blocked]);
  if (!status || !blocked || dismissed) return null;

  const count = new Set([...status.uncovered_bindings, ...status.degraded_bindings]).size;
  const name = status.culprit_name;
  let text: string;
  if (count > 0) text = name ? t('settings.general.shortcut.secureInput.culpritBlocking', { name, count }) : t('settings.general.shortcut.secureInput.systemBlocking', { count });
  else text = name ? t('settings.general.shortcut.secureInput.culpritBlockingChanges', { name }) : t('settings.general.shortcut.secureInput.systemBlockingChanges');
  return (
    <div className="secure-input-banner" role="alert">
      <AlertTriangle size={16} aria-hidden />
      <span className="secure-input-banner__text">{text}</span>
      <button type="button" className="secure-input-banner__link" onClick={() => void openUrl(SECURE_INPUT_HELP_URL)}>
        {t('settings.general.shortcut.secureInput.howToFix')}
        <ExternalLink size={12} aria-hidden />
      </button>
      <button type="button" className="secure-input-banner__close" aria-label={t('settings.general.shortcut.secureInput.dismiss')} onClick={() => setDismissed(true)}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
