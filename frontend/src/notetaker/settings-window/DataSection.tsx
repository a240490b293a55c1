// The Data and privacy section: where the notes live, and whether audio is kept.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FolderOpen } from 'lucide-react';
import { commands } from '../../lib/commands';
import { errorText, type NotetakerSettingsHook } from '../../lib/hooks';
import { showError } from '../../lib/toast';
import { NtButton, NtSection, NtSettingsRow, NtSwitch } from '../kit';

const POINTS = ['db', 'audio', 'upload', 'summary'] as const;

function useDataDir(): string {
  const [dir, setDir] = useState('…');
  useEffect(() => {
    let live = true;
    commands.notetakerDataDir().then(
      (path) => {
        if (live) setDir(path);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return dir;
}

async function openDataDir() {
  try {
    const answer = await commands.notetakerOpenDataDir();
    if (answer.status !== 'ok') showError(answer.error);
  } catch (error) {
    showError(errorText(error));
  }
}

export function DataSection({ settings, save }: NotetakerSettingsHook) {
  const { t } = useTranslation();
  const dir = useDataDir();
  return (
    <div className="nt-settings__stack" data-settings-section-body="data">
      <NtSection title={t('notetaker.data.title')}>
        <div className="nt-data">
          <p className="nt-data__headline">{t('notetaker.data.headline')}</p>
          <div className="nt-data__folder">
            <span className="nt-data__path" data-notetaker-data-dir title={dir}>
              {dir}
            </span>
            <NtButton size="sm" onClick={() => void openDataDir()}>
              <FolderOpen size={14} aria-hidden />
              {t('notetaker.data.open')}
            </NtButton>
          </div>
          <ul className="nt-data__points">
            {POINTS.map((point) => (
              <li key={point}>{t(`notetaker.data.points.${point}`)}</li>
            ))}
          </ul>
        </div>
      </NtSection>
      <NtSection>
        <NtSettingsRow title={t('notetaker.settings.keepAudio')} description={t('notetaker.settings.keepAudioDesc')}>
          <NtSwitch label={t('notetaker.settings.keepAudio')} checked={settings?.keep_audio === true} onChange={(on) => void save({ keep_audio: on })} />
        </NtSettingsRow>
      </NtSection>
    </div>
  );
}
