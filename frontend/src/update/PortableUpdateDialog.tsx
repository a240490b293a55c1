// A portable installation cannot update itself: this sends the user to the installer.
import { useTranslation } from 'react-i18next';
import { Button } from '../components/settings/Button';
import { openUrl } from '../main/shellServices';
import { FALLBACK_RELEASE_PAGE } from './updater';

export function PortableUpdateDialog({ installer, onClose }: { installer: string; onClose: () => void }) {
  const { t } = useTranslation();
  const found = installer !== FALLBACK_RELEASE_PAGE;
  return (
    <div className="portable-update">
      <div className="portable-update__panel" role="dialog" aria-modal="true" aria-labelledby="portable-update-title">
        <h2 id="portable-update-title" className="portable-update__title">
          {t('footer.portableUpdateTitle')}
        </h2>
        <p className="portable-update__text">{t(found ? 'footer.portableUpdateMessage' : 'footer.portableUpdateBrowseMessage')}</p>
        <div className="portable-update__buttons">
          <Button variant="secondary" onClick={onClose}>
            {t('common.close')}
          </Button>
          <Button
            variant="primary"
            onClick={() => {
              openUrl(installer).catch((error) => console.error('Failed to open link:', error));
              onClose();
            }}
          >
            {t(found ? 'footer.portableUpdateButton' : 'footer.portableUpdateBrowseButton')}
          </Button>
        </div>
      </div>
    </div>
  );
}
