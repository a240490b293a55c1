// Key strings as the back end stores them (lower-case names joined by "+", modifiers first)
// and their display form, shared by both shortcut recorders.
import type { TFunction } from 'i18next';
import type { OsKind } from '../../main/shellServices';

const CODE_NAMES: Readonly<Record<string, string>> = {
  ShiftLeft: 'shift',
  ShiftRight: 'shift',
  ControlLeft: 'ctrl',
  ControlRight: 'ctrl',
  CapsLock: 'capslock',
  Tab: 'tab',
  Enter: 'enter',
  Space: 'space',
  Backspace: 'backspace',
  Delete: 'delete',
  Escape: 'esc',
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
  Home: 'home',
  End: 'end',
  PageUp: 'pageup',
  PageDown: 'pagedown',
  Insert: 'insert',
  PrintScreen: 'printscreen',
  ScrollLock: 'scrolllock',
  Pause: 'pause',
  ContextMenu: 'menu',
  NumpadMultiply: 'numpad *',
  NumpadAdd: 'numpad +',
  NumpadSubtract: 'numpad -',
  NumpadDecimal: 'numpad .',
  NumpadDivide: 'numpad /',
  NumLock: 'numlock',
  Semicolon: ';',
  Equal: '=',
  Comma: ',',
  Minus: '-',
  Period: '.',
  Slash: '/',
  Backquote: '`',
  BracketLeft: '[',
  Backslash: '\\',
  BracketRight: ']',
  Quote: "'",
};

const KEY_NAMES: Readonly<Record<string, string>> = {
  Control: 'ctrl',
  Shift: 'shift',
  CapsLock: 'capslock',
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
  Escape: 'esc',
  ' ': 'space',
};

export interface KeyLike {
  code?: string;
  key?: string;
  keyCode?: number;
}

const altName = (os: OsKind) => (os === 'macos' ? 'option' : 'alt');

/** The key name of a page key event: by its physical code when present, else by its key. */
export function keyName(event: KeyLike, os: OsKind): string {
  const { code, key } = event;
  if (code) {
    if (/^F\d+$/.test(code)) return code.toLowerCase();
    if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
    if (/^Digit\d$/.test(code)) return code.slice(5);
    if (/^Numpad\d$/.test(code)) return `numpad ${code.slice(6)}`;
    if (code === 'AltLeft' || code === 'AltRight') return altName(os);
    if (/^(Meta|OS)(Left|Right)$/.test(code)) return os === 'macos' ? 'command' : 'super';
    return CODE_NAMES[code] ?? code.toLowerCase();
  }
  if (key) {
    if (key === 'Alt') return altName(os);
    if (key === 'Meta' || key === 'OS') return os === 'macos' ? 'command' : os === 'windows' ? 'win' : 'super';
    return KEY_NAMES[key] ?? key.toLowerCase();
  }
  return `unknown-${event.keyCode ?? 0}`;
}

const MODIFIERS = new Set(['ctrl', 'control', 'shift', 'alt', 'option', 'meta', 'command', 'cmd', 'super', 'win', 'windows']);

export function isModifier(name: string): boolean {
  return MODIFIERS.has(name.toLowerCase());
}

/** The keys seen (each once, in the order first pressed) as a key string, modifiers first. */
export function keyString(seen: readonly string[]): string {
  return [...seen.filter(isModifier), ...seen.filter((k) => !isModifier(k))].join('+');
}

const WORD_LABELS: Readonly<Record<string, string>> = {
  capslock: 'Caps Lock',
  numlock: 'Num Lock',
  pageup: 'Page Up',
  pagedown: 'Page Down',
  printscreen: 'Print Screen',
  scrolllock: 'Scroll Lock',
};

// The keys whose names the interface language gives (`settings.general.shortcut.keyNames`);
// letters, digits, function keys and the Mac's modifiers are shown as printed on the key.
const NAMED_KEYS = new Set([
  'space', 'enter', 'tab', 'backspace', 'delete', 'esc', 'up', 'down', 'left', 'right', 'home', 'end',
  'pageup', 'pagedown', 'insert', 'printscreen', 'scrolllock', 'pause', 'menu', 'numlock', 'capslock',
  'shift', 'ctrl', 'alt', 'super',
]);

function partLabel(raw: string, t?: TFunction): string {
  const part = raw.trim();
  if (part === '') return '';
  for (const side of ['left', 'right'] as const) {
    const suffix = `_${side}`;
    if (!part.endsWith(suffix)) continue;
    const key = partLabel(part.slice(0, -suffix.length), t);
    if (t) return side === 'left' ? t('settings.general.shortcut.keyNames.leftSide', { key }) : t('settings.general.shortcut.keyNames.rightSide', { key });
    return `${side === 'left' ? 'Left' : 'Right'} ${key}`;
  }
  if (t && NAMED_KEYS.has(part)) return t(`settings.general.shortcut.keyNames.${part}`);
  if (t && part.startsWith('numpad ')) return t('settings.general.shortcut.keyNames.numpad', { key: part.slice('numpad '.length).toUpperCase() });
  if (part === 'fn') return part;
  if (/^f\d+$/.test(part) || part.length === 1) return part.toUpperCase();
  return WORD_LABELS[part] ?? part.replace(/(^|\s)(\S)/g, (_, space: string, letter: string) => space + letter.toUpperCase());
}

/** The display form: ctrl+space shows as "Ctrl + Space"; with `t`, the key names are those of
 *  the interface language ("Ctrl + Espace"). */
export function formatKeyCombination(keys: string, t?: TFunction): string {
  return keys.split('+').map((part) => partLabel(part, t)).join(' + ');
}

/** The keys of one recording: those held now and those seen since it began. */
export class KeyRecording {
  private held: string[] = [];
  private seen: string[] = [];

  /** A key went down (auto-repeats are ignored); answers what was pressed so far. */
  down(name: string, repeat = false): string {
    if (!repeat && !this.held.includes(name)) {
      this.held.push(name);
      if (!this.seen.includes(name)) this.seen.push(name);
    }
    return keyString(this.seen);
  }

  /** A key went up; answers the recorded key string once every key is released. */
  up(name: string): string | null {
    this.held = this.held.filter((k) => k !== name);
    return this.held.length === 0 && this.seen.length > 0 ? keyString(this.seen) : null;
  }
}
