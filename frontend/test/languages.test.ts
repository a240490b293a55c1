import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  SUPPORTED_LANGUAGES,
  applyLanguageToDocument,
  buildSupportedLanguages,
  getLanguageDirection,
  getSupportedLanguage,
  isRTLLanguage,
  syncLanguageFromSettings,
} from '../src/i18n/languages';
import { i18n } from '../src/i18n/runtime';
import { FakeBridge } from './fakeBridge';

describe('getSupportedLanguage', () => {
  it.each([
    ['de-DE', 'de'],
    ['pt_BR', 'pt'],
    ['EN', 'en'],
    ['zh-CN', 'zh'],
    ['zh-SG', 'zh'],
    ['zh-Hans-HK', 'zh'],
    ['zh-HK', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['zh_Hant', 'zh-TW'],
    ['zh-Hant-CN', 'zh-TW'],
    ['ZH-tw', 'zh-TW'],
    ['yue', 'zh-TW'],
    ['yue-Hans', 'zh'],
    ['nb-NO', null],
    ['', null],
    [null, null],
  ])('%j is %j', (tag, code) => expect(getSupportedLanguage(tag)).toBe(code));
});

describe('language table', () => {
  it('lists the 26 languages in menu order', () => {
    expect(SUPPORTED_LANGUAGES).toHaveLength(26);
    const labels = SUPPORTED_LANGUAGES.map((l) => `${l.nativeName} (${l.name})`);
    expect(labels.slice(0, 3)).toEqual(['English (English)', '简体中文 (Simplified Chinese)', '繁體中文 (Traditional Chinese)']);
    expect(labels[25]).toBe('Bahasa Indonesia (Indonesian)');
    expect(SUPPORTED_LANGUAGES.map((l) => l.priority)).toEqual(Array.from({ length: 26 }, (_, i) => i + 1));
  });

  it('keeps a locale without metadata under its own name, after the known ones, with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const built = buildSupportedLanguages(['xx', 'de', 'ab', 'en']);
    expect(built.map((l) => l.code)).toEqual(['en', 'de', 'ab', 'xx']);
    expect(built[3]).toEqual({ code: 'xx', name: 'xx', nativeName: 'xx' });
    expect(warn).toHaveBeenCalledTimes(2);
    expect(String(warn.mock.calls[0][0])).toContain('"xx"');
    warn.mockRestore();
  });

  it.each([
    ['ar', 'rtl'],
    ['he', 'rtl'],
    ['AR-EG', 'rtl'],
    ['en', 'ltr'],
    ['zh-TW', 'ltr'],
    ['', 'ltr'],
  ])('%j is %s', (code, dir) => {
    expect(getLanguageDirection(code)).toBe(dir);
    expect(isRTLLanguage(code)).toBe(dir === 'rtl');
  });

  it('sets dir and lang on the document', () => {
    applyLanguageToDocument('ar');
    expect([document.documentElement.dir, document.documentElement.lang]).toEqual(['rtl', 'ar']);
    applyLanguageToDocument('en');
    expect([document.documentElement.dir, document.documentElement.lang]).toEqual(['ltr', 'en']);
  });
});

describe('syncLanguageFromSettings', () => {
  let bridge: FakeBridge;
  beforeEach(async () => {
    bridge = new FakeBridge().install();
    await i18n.changeLanguage('en');
  });
  afterEach(() => vi.restoreAllMocks());

  const asked = () => bridge.calls.map((c) => c.cmd);

  it.each([
    ['a stored language', { resolve: { app_language: 'de-AT' } }, 'fr_FR', 'de', ['get_app_settings']],
    ['an empty setting', { resolve: { app_language: '' } }, 'fr_FR', 'fr', ['get_app_settings', 'shell_os_locale']],
    ['no setting', { resolve: {} }, 'pt-BR', 'pt', ['get_app_settings', 'shell_os_locale']],
    ['an error answer', { reject: 'Settings unreadable' }, 'ja_JP', 'ja', ['get_app_settings', 'shell_os_locale']],
    ['an unmatched stored value', { resolve: { app_language: 'klingon' } }, 'fr_FR', 'en', ['get_app_settings']],
    ['an empty setting, no OS locale', { resolve: { app_language: '' } }, null, 'en', ['get_app_settings', 'shell_os_locale']],
  ] as const)('%s', async (_what, settings, locale, language, commands) => {
    bridge.answers.set('get_app_settings', settings);
    bridge.answers.set('shell_os_locale', { resolve: locale });
    await syncLanguageFromSettings();
    expect(i18n.language).toBe(language);
    expect(asked()).toEqual(commands);
  });

  it('logs a failure and keeps the language', async () => {
    await i18n.changeLanguage('de');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.answers.set('get_app_settings', { resolve: { app_language: '' } });
    bridge.answers.set('shell_os_locale', { reject: new Error('refused') });
    await syncLanguageFromSettings();
    expect(i18n.language).toBe('de');
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['Failed to sync language from settings:']);
  });
});
