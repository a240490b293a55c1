// On macOS, while typing into other applications is not allowed: a notice with a button that
// asks for access, then checks again. Elsewhere it renders nothing.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/settings/Button';
import { checkPermission, osKind, requestPermission } from '../main/shellServices';

export function AccessibilityPermissionsBanner() {
  const { t } = useTranslation();
  const macos = osKind() === 'macos';
  const [granted, setGranted] = useState(true);
  const [phase, setPhase] = useState<'request' | 'verify'>('request');

  useEffect(() => {
    if (!macos) return;
    checkPermission('accessibility')
      .then(setGranted)
      .catch((error) => console.error('Failed to check accessibility permission:', error));
  }, [macos]);

  if (!macos || granted) return null;
  const press = async () => {
    if (phase === 'request') {
      try {
        await requestPermission('accessibility');
      } catch (error) {
        console.error('Error requesting permissions:', error);
      }
      setPhase('verify');
      return;
    }
    try {
      setGranted(await checkPermission('accessibility'));
    } catch (error) {
      console.error('Failed to check accessibility permission:', error);
    }
  };
  return (
    <div className="accessibility-banner">
      <span>{t('accessibility.permissionsDescription')}</span>
      <Button variant={phase === 'request' ? 'primary' : 'secondary'} size="sm" onClick={() => void press()}>
        {t('accessibility.openSettings')}
      </Button>
    </div>
  );
}
