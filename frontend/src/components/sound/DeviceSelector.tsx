// A device row over one of the store's device lists: the list refreshes when it opens, the
// reset goes back to the system default.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { AudioDevice } from '../../lib/commands';
import { Dropdown } from '../settings/Dropdown';
import { ResetButton } from '../settings/ResetButton';
import { SettingContainer } from '../settings/SettingContainer';
import { useSettings } from '../../stores/settings/useSettings';
import { DEFAULT_DEVICE, deviceLabel, shownDevice } from './deviceChoice';

export interface DeviceSelectorProps {
  setting: 'selected_microphone' | 'selected_output_device';
  devices: AudioDevice[];
  refresh: () => Promise<void>;
  title: ReactNode;
  description: ReactNode;
  placeholder: string;
  defaultLabel: string;
  hint?: ReactNode;
  grouped?: boolean;
  disabled?: boolean;
}

export function DeviceSelector({ setting, devices, refresh, title, description, placeholder, defaultLabel, hint, grouped, disabled = false }: DeviceSelectorProps) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, resetSetting, isUpdating, isLoading } = useSettings();
  const selected = shownDevice(getSetting(setting) as string | null | undefined);
  const updating = isUpdating(setting);
  const empty = devices.length === 0;
  // The server's name stays the stored value; a person reads the device's description.
  const options = devices.map((d) => ({ value: d.name, label: d.name === DEFAULT_DEVICE ? defaultLabel : deviceLabel(d) }));
  return (
    <SettingContainer title={title} description={description} hint={hint} grouped={grouped} disabled={disabled}>
      <div className="device-selector" data-setting={setting}>
        <Dropdown
          options={options}
          selectedValue={selected}
          onSelect={(name) => void updateSetting(setting, name)}
          placeholder={isLoading || empty ? t('common.loading') : placeholder}
          disabled={disabled || updating || isLoading || empty}
          onOpen={() => void refresh()}
        />
        <ResetButton atDefault={selected === DEFAULT_DEVICE} disabled={disabled || updating || isLoading} onClick={() => void resetSetting(setting)} />
      </div>
    </SettingContainer>
  );
}
