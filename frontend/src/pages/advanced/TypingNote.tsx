// Where the session cannot type into other applications (a Wayland desktop without a way for
// programs to type, or the user declining the desktop's dialog), every paste method fails: the
// note under the paste setting says so instead of leaving the user to guess.
import { useTranslation } from 'react-i18next';
import { commands } from '../../lib/commands';
import { useAnswerOnce } from '../../lib/hooks';

export function TypingNote() {
  const { t } = useTranslation();
  const status = useAnswerOnce(() => commands.getTextDeliveryStatus());
  if (status !== 'declined' && status !== 'unavailable') return null;
  return (
    <div className="desktop-shortcut-note" role="note">
      <p className="desktop-shortcut-note__text">
        {t(status === 'declined' ? 'settings.advanced.pasteMethod.typingDeclined' : 'settings.advanced.pasteMethod.typingUnavailable')}
      </p>
    </div>
  );
}
