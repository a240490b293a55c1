// The notetaker controls kit: the small controls every notetaker screen and the settings
// screens built on it share.
import './kit.css';

export { cx, nameHue, ntButtonClass, ntInputClass, type NtButtonVariant, type NtSize } from './classes';
export { NtButton, NtIconButton, type NtButtonProps, type NtIconButtonProps } from './buttons';
export { NtEmptyState, NtKbd, NtSectionLabel } from './text';
export { NtTabs, type NtTabItem } from './tabs';
export { NtAvatar, NtAvatarStack, NtTile } from './people';
export { NtChip, NtSelect, NtSwitch, type NtSelectOption } from './form';
export { NtSection, NtSettingsRow } from './settingsLayout';
export { NtMenu, NtMenuItem, NtMenuLabel, NtMenuSeparator, type NtMenuAnchor } from './menu';
export { NtDialog } from './dialog';
export { focusableIn, useFocusTrap } from './focusTrap';
export { placeMenu } from './placement';
export { openAiSettings } from './openAiSettings';
