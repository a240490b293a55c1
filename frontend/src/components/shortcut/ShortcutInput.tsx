// A shortcut row: the recorder follows the keyboard back end of the settings.
import { useSettings } from '../../stores/settings/useSettings';
import { GlobalShortcutInput } from './GlobalShortcutInput';
import type { ShortcutInputProps } from './ShortcutRow';
import { TilvoKeysShortcutInput } from './TilvoKeysShortcutInput';

export function ShortcutInput(props: ShortcutInputProps) {
  const { settings } = useSettings();
  return settings?.keyboard_implementation === 'tilvo_keys' ? <TilvoKeysShortcutInput {...props} /> : <GlobalShortcutInput {...props} />;
}
