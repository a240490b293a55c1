// Shortcut keys are named in the interface language; a language without key names shows the
// English ones.
import { describe, expect, it } from 'vitest';
import { formatKeyCombination } from '../src/components/shortcut/keys';
import { translationResources } from '../src/i18n/resources';
import { createTranslationRuntime, i18n } from '../src/i18n/runtime';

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
    ['de', 'ctrl+space', 'Strg + Leertaste'],
    ['de', 'shift_right+pageup', 'Umschalt rechts + Bild auf'],
  ])('in %s, %s shows as "%s"', async (language, keys, shown) => {
    await i18n.changeLanguage(language);
    try {
      expect(formatKeyCombination(keys, i18n.t.bind(i18n))).toBe(shown);
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('a language without key names shows the English ones', async () => {
    const runtime = createTranslationRuntime({ en: translationResources.en, de: { translation: {} } });
    await runtime.changeLanguage('de');
    expect(formatKeyCombination('ctrl+space', runtime.t.bind(runtime))).toBe('Ctrl + Space');
    expect(formatKeyCombination('super_right+pagedown', runtime.t.bind(runtime))).toBe('Right Super + Page Down');
  });
});
