export { DescriptionTooltips, SettingContainer } from './SettingContainer';
export { SettingsGroup } from './SettingsGroup';
export { Dropdown, type DropdownOption } from './Dropdown';
export { ToggleSwitch } from './ToggleSwitch';
export { Slider } from './Slider';
export { ResetButton } from './ResetButton';
export { Button, type ButtonVariant } from './Button';
export { Badge } from './Badge';
export { PageHeader } from './PageHeader';
