// Shortcut keys are named in the interface language; a language without key names shows the
// English ones.
import { describe, expect, it } from 'vitest';
import { formatKeyCombination } from '../src/components/shortcut/keys';
import { i18n } from '../src/i18n/runtime';

describe('key names in the interface language', () => {
  it.each([
    ['en', 'ctrl+space', 'Ctrl + Space'],
    ['en', 'super_right+pagedown', 'Right Super + Page Down'],
    ['en', 'shift+numpad 4', 'Shift + Numpad 4'],
    ['fr', 'ctrl+space', 'Ctrl + Espace'],
    ['fr', 'shift+esc', 'Maj + Échap'],
    ['fr', 'ctrl_left+shift+k', 'Ctrl gauche + Maj + K'],
    ['fr', 'super_right+pagedown', 'Super droite + Page suiv.'],
    ['fr', 'alt+numpad 4', 'Alt + Pavé num. 4'],
    ['fr', 'fn+f13', 'fn + F13'],
    ['de', 'ctrl+space', 'Ctrl + Space'],
  ])('in %s, %s shows as "%s"', async (language, keys, shown) => {
    await i18n.changeLanguage(language);
    try {
      expect(formatKeyCombination(keys, i18n.t.bind(i18n))).toBe(shown);
    } finally {
      await i18n.changeLanguage('en');
    }
  });
});
