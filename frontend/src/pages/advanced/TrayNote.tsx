// A note under the tray setting on a desktop that shows no tray icons: the setting cannot show
// one there, and closing the window minimises it instead of hiding it.
import { useTranslation } from 'react-i18next';
import { commands } from '../../lib/commands';
import { useAnswerOnce } from '../../lib/hooks';

export function TrayNote() {
  const { t } = useTranslation();
  const present = useAnswerOnce(() => commands.trayHostPresent());
  if (present !== false) return null;
  return (
    <div className="desktop-shortcut-note" role="note" data-no-tray-host>
      <p className="desktop-shortcut-note__text">{t('settings.advanced.showTrayIcon.noTrayHost')}</p>
    </div>
  );
}
