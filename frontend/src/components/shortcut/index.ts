export { ShortcutInput } from './ShortcutInput';
export { GlobalShortcutInput } from './GlobalShortcutInput';
export { TilvoKeysShortcutInput } from './TilvoKeysShortcutInput';
export { SecureInputBanner } from './SecureInputBanner';
export { formatKeyCombination, keyName, keyString, isModifier } from './keys';
export type { ShortcutInputProps } from './ShortcutRow';
