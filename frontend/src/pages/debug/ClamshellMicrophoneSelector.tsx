// The microphone used while a laptop's lid is closed; shown only on a laptop.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Dropdown } from '../../components/settings/Dropdown';
import { ResetButton } from '../../components/settings/ResetButton';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { deviceLabel } from '../../components/sound/deviceChoice';
import { commands } from '../../lib/commands';
import { useSettings } from '../../stores/settings/useSettings';

const DEFAULT_NAME = 'Default';

function useIsLaptop(): boolean {
  const [laptop, setLaptop] = useState(false);
  useEffect(() => {
    let live = true;
    commands.isLaptop().then(
      (answer) => {
        if (!live) return;
        if (answer.status === 'ok') setLaptop(answer.data === true);
        else console.error('Failed to check if device is laptop:', answer.error);
      },
      (error) => console.error('Failed to check if device is laptop:', error),
    );
    return () => {
      live = false;
    };
  }, []);
  return laptop;
}

export function ClamshellMicrophoneSelector({ grouped = true }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const laptop = useIsLaptop();
  const { settings, isLoading, audioDevices, isUpdating, updateSetting, refreshAudioDevices } = useSettings();
  if (!laptop) return null;
  const stored = settings?.clamshell_microphone;
  const shown = !stored || stored === 'default' ? DEFAULT_NAME : stored;
  const saving = isUpdating('clamshell_microphone');
  const choose = (name: string) => void updateSetting('clamshell_microphone', name === DEFAULT_NAME ? 'default' : name);
  return (
    <SettingContainer title={t('settings.debug.clamshellMicrophone.title')} description={t('settings.debug.clamshellMicrophone.description')} grouped={grouped}>
      <div className="debug-row-controls">
        <Dropdown
          options={audioDevices.map((d) => ({ value: d.name, label: d.name === DEFAULT_NAME ? t('settings.sound.microphone.default') : deviceLabel(d) }))}
          selectedValue={shown}
          onSelect={choose}
          onOpen={() => void refreshAudioDevices()}
          disabled={saving || isLoading || audioDevices.length === 0}
          placeholder={isLoading || audioDevices.length === 0 ? t('common.loading') : t('settings.debug.clamshellMicrophone.placeholder')}
        />
        {shown !== DEFAULT_NAME ? <ResetButton onClick={() => choose(DEFAULT_NAME)} disabled={saving} /> : null}
      </div>
    </SettingContainer>
  );
}
