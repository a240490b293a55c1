// What both recorders draw: the row's texts from the binding, the key-cap box that starts a
// recording, and the reset to the default keys.
import type { ReactNode, RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import type { ShortcutBinding } from '../../lib/commands';
import { ResetButton } from '../settings/ResetButton';
import { SettingContainer } from '../settings/SettingContainer';
import { useSettings } from '../../stores/settings/useSettings';
import { useDesktopShortcuts } from './desktopShortcuts';
import { formatKeyCombination } from './keys';
import './shortcut.css';

export interface ShortcutInputProps {
  shortcutId: string;
  grouped?: boolean;
  disabled?: boolean;
}

interface RowProps extends ShortcutInputProps {
  recording: boolean;
  /** What was pressed so far while recording ("" before the first key). */
  pressed: string;
  onStart: () => void;
  boxRef: RefObject<HTMLButtonElement | null>;
}

/** The binding the row edits, or the text that stands in its place. */
export function useBinding(shortcutId: string): { binding?: ShortcutBinding; placeholder?: string; description?: string } {
  const { t } = useTranslation();
  const { settings, isLoading } = useSettings();
  if (isLoading || !settings) return { placeholder: t('settings.general.shortcut.loading') };
  const bindings = settings.bindings ?? {};
  if (Object.keys(bindings).length === 0) return { placeholder: t('settings.general.shortcut.none') };
  const binding = bindings[shortcutId];
  if (!binding) return { placeholder: t('settings.general.shortcut.none'), description: t('settings.general.shortcut.notFound') };
  return { binding };
}

export function ShortcutRow({ shortcutId, grouped, disabled, recording, pressed, onStart, boxRef }: RowProps) {
  const { t } = useTranslation();
  const { resetBinding, isUpdating } = useSettings();
  const { binding, placeholder, description } = useBinding(shortcutId);
  const desktop = useDesktopShortcuts();
  if (!binding) {
    return (
      <SettingContainer
        title={t('settings.general.shortcut.title')}
        description={description ?? t('settings.general.shortcut.description')}
        grouped={grouped}
        disabled={disabled}
      >
        <span className="shortcut-placeholder">{placeholder}</span>
      </SettingContainer>
    );
  }
  let box: ReactNode;
  if (recording)
    box = (
      <button type="button" ref={boxRef} className="key-box key-box--recording" data-recording="true">
        {pressed === '' ? t('settings.general.shortcut.pressKeys') : formatKeyCombination(pressed, t)}
      </button>
    );
  else
    box = (
      <button type="button" ref={boxRef} className="key-box" onClick={onStart}>
        {formatKeyCombination(binding.current_binding ?? '', t)}
      </button>
    );
  return (
    <SettingContainer
      title={t(`settings.general.shortcut.bindings.${shortcutId}.name`, { defaultValue: binding.name })}
      description={t(`settings.general.shortcut.bindings.${shortcutId}.description`, { defaultValue: binding.description })}
      grouped={grouped}
      disabled={disabled}
    >
      <div className="shortcut-control" data-shortcut={shortcutId}>
        {box}
        <ResetButton
          atDefault={binding.current_binding === binding.default_binding}
          disabled={isUpdating(`binding_${shortcutId}`)}
          onClick={() => void resetBinding(shortcutId)}
        />
      </div>
      {desktop ? (
        <div className="shortcut-desktop" data-desktop-shortcut={shortcutId}>
          <p className="shortcut-desktop__assigned">
            {desktop[shortcutId]
              ? t('settings.general.shortcut.desktop.assigned', { keys: desktop[shortcutId] })
              : t('settings.general.shortcut.desktop.none')}
          </p>
          <p className="shortcut-desktop__note">{t('settings.general.shortcut.desktop.note')}</p>
        </div>
      ) : null}
    </SettingContainer>
  );
}
