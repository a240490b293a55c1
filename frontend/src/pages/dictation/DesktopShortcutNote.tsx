// In a Wayland session whose desktop has no global-shortcuts service, nothing can listen for
// Orvak's shortcut: the note says so and gives the one command the desktop's own keyboard
// settings can bind instead (it toggles; push-to-talk needs the key's release, which a
// command never sees).
import { useTranslation } from 'react-i18next';
import { commands } from '../../lib/commands';
import { useAnswerOnce } from '../../lib/hooks';

export const TOGGLE_COMMAND = 'orvak --toggle-transcription';

export function DesktopShortcutNote() {
  const { t } = useTranslation();
  const status = useAnswerOnce(() => commands.getShortcutServiceStatus());
  if (status !== 'wayland_unavailable') return null;
  return (
    <div className="desktop-shortcut-note" role="note">
      <p className="desktop-shortcut-note__text">{t('settings.general.desktopShortcut.unavailable')}</p>
      <code className="desktop-shortcut-note__command">{TOGGLE_COMMAND}</code>
      <p className="desktop-shortcut-note__hint">{t('settings.general.desktopShortcut.toggleOnly')}</p>
    </div>
  );
}
