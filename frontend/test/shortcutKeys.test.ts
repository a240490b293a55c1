import { describe, expect, it } from 'vitest';
import { formatKeyCombination, KeyRecording, keyName } from '../src/components/shortcut/keys';

type Step = ['down' | 'up' | 'repeat', string];

function record(steps: Step[]): string | null {
  const recording = new KeyRecording();
  let result: string | null = null;
  for (const [kind, key] of steps) {
    if (kind === 'up') result = recording.up(key) ?? result;
    else recording.down(key, kind === 'repeat');
  }
  return result;
}

describe('recording a key string', () => {
  const press: Step[] = [
    ['down', 'ctrl'],
    ['down', 'shift'],
    ['down', 'space'],
  ];
  it.each([
    [['ctrl', 'shift', 'space']],
    [['space', 'shift', 'ctrl']],
    [['shift', 'space', 'ctrl']],
    [['ctrl', 'space', 'shift']],
  ])('Ctrl, Shift, Space released as %j records ctrl+shift+space', (order) => {
    expect(record([...press, ...order.map((k): Step => ['up', k])])).toBe('ctrl+shift+space');
  });

  it('Space first, then Ctrl, records ctrl+space (modifiers first)', () => {
    expect(record([['down', 'space'], ['down', 'ctrl'], ['up', 'space'], ['up', 'ctrl']])).toBe('ctrl+space');
  });

  it('a held key that repeats counts once', () => {
    expect(record([['down', 'ctrl'], ['down', 'k'], ['repeat', 'k'], ['repeat', 'k'], ['up', 'k'], ['up', 'ctrl']])).toBe('ctrl+k');
  });

  it('nothing is recorded while a key is still held', () => {
    const recording = new KeyRecording();
    recording.down('ctrl');
    recording.down('a');
    expect(recording.up('a')).toBeNull();
    expect(recording.up('ctrl')).toBe('ctrl+a');
  });
});

describe('key names of page events', () => {
  it.each([
    [{ code: 'KeyA', key: 'a' }, 'other', 'a'],
    [{ code: 'F13' }, 'other', 'f13'],
    [{ code: 'Digit7' }, 'other', '7'],
    [{ code: 'Numpad4' }, 'other', 'numpad 4'],
    [{ code: 'NumpadAdd' }, 'other', 'numpad +'],
    [{ code: 'MetaLeft', key: 'Meta' }, 'other', 'super'],
    [{ code: 'OSRight' }, 'windows', 'super'],
    [{ code: 'MetaRight' }, 'macos', 'command'],
    [{ code: 'AltLeft' }, 'macos', 'option'],
    [{ code: 'AltRight' }, 'other', 'alt'],
    [{ code: 'ControlRight' }, 'other', 'ctrl'],
    [{ code: 'Escape' }, 'other', 'esc'],
    [{ code: 'Space' }, 'other', 'space'],
    [{ code: 'Backslash' }, 'other', '\\'],
    [{ code: 'IntlRo' }, 'other', 'intlro'],
    [{ key: 'Meta' }, 'windows', 'win'],
    [{ key: 'Meta' }, 'other', 'super'],
    [{ key: ' ' }, 'other', 'space'],
    [{ key: 'ArrowLeft' }, 'other', 'left'],
    [{ keyCode: 229 }, 'other', 'unknown-229'],
    [{}, 'other', 'unknown-0'],
  ] as const)('%j on %s is %s', (event, os, name) => expect(keyName(event, os)).toBe(name));
});

describe('display form', () => {
  it.each([
    ['ctrl+space', 'Ctrl + Space'],
    ['pagedown', 'Page Down'],
    ['f13', 'F13'],
    ['super_right', 'Right Super'],
    ['ctrl_left+shift+k', 'Left Ctrl + Shift + K'],
    ['fn+capslock', 'fn + Caps Lock'],
    ['printscreen', 'Print Screen'],
    ['numpad 4', 'Numpad 4'],
    ['ctrl+ +a', 'Ctrl +  + A'],
  ])('%s shows as "%s"', (keys, shown) => expect(formatKeyCombination(keys)).toBe(shown));
});
