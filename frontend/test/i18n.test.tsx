import { renderToStaticMarkup } from 'react-dom/server';
import { Trans } from 'react-i18next';
import { describe, expect, it, vi } from 'vitest';
import { createTranslationRuntime } from '../src/i18n/runtime';
import { i18n } from '../src/i18n/runtime';

// Small resources of the test's own: the rules, not the shipped texts.
const fixture = {
  en: {
    translation: {
      only: { en: 'English only' },
      shared: 'English shared',
      blocked_one: 'Blocked by one app',
      blocked_other: 'Blocked by {{count}} apps',
      greet: 'Hello {{name}}, {{missing}}',
      tip: 'Tip: Use <code>${output}</code> to insert the transcribed text in your prompt.',
    },
  },
  zh: { translation: { shared: '简体共享' } },
  'zh-TW': { translation: {} },
  ru: { translation: { blocked_one: 'Заблокировано одним приложением' } },
};

describe('translation runtime', () => {
  it('starts in English and falls back zh-TW → zh → en, then to a default text, then to the key', async () => {
    const runtime = createTranslationRuntime(fixture);
    expect(runtime.language).toBe('en');
    await runtime.changeLanguage('zh-TW');
    expect(runtime.t('shared')).toBe('简体共享');
    expect(runtime.t('only.en')).toBe('English only');
    expect(runtime.t('absent', { defaultValue: 'Given by the page' })).toBe('Given by the page');
    expect(runtime.t('absent.key.path')).toBe('absent.key.path');
  });

  it('asks each language for its own plural category, then the bare key, before the next language', async () => {
    const runtime = createTranslationRuntime(fixture);
    expect(runtime.t('blocked', { count: 1 })).toBe('Blocked by one app');
    expect(runtime.t('blocked', { count: 2 })).toBe('Blocked by 2 apps');
    await runtime.changeLanguage('ru');
    expect(runtime.t('blocked', { count: 1 })).toBe('Заблокировано одним приложением');
    // 3 is "few" in Russian, which the Russian resource lacks.
    expect(runtime.t('blocked', { count: 3 })).toBe('Blocked by 3 apps');
  });

  it('inserts values unescaped; an absent value stays as written, a null one becomes empty', () => {
    const runtime = createTranslationRuntime(fixture);
    expect(runtime.t('greet', { name: '<b>&' })).toBe('Hello <b>&, {{missing}}');
    expect(runtime.t('greet', { name: 'A', missing: null })).toBe('Hello A, ');
  });

  it('renders a tag pair as the element the page supplies', () => {
    const runtime = createTranslationRuntime(fixture);
    const html = renderToStaticMarkup(<Trans i18n={runtime} i18nKey="tip" components={{ code: <code /> }} />);
    expect(html).toBe('Tip: Use <code>${output}</code> to insert the transcribed text in your prompt.');
  });

  it('ships the shared groups in English with the whole catalogue present from the start', () => {
    expect(i18n.t('theme.toggle', { current: 'Dark', next: 'System' })).toBe('Theme: Dark. Click for System.');
    expect(i18n.t('errors.micPermissionDenied.linux')).toBe("Grant microphone access in your system's sound or privacy settings.");
    expect(Object.keys(i18n.options.resources ?? {})).toHaveLength(26);
  });
});

describe('translation module', () => {
  it('on load follows the settings and gives the document the direction of every switch', async () => {
    const { FakeBridge } = await import('./fakeBridge');
    const bridge = new FakeBridge().install();
    bridge.answers.set('get_app_settings', { resolve: { app_language: 'he' } });
    const module = await import('../src/i18n');
    await vi.waitFor(() => expect(document.documentElement.lang).toBe('he'));
    expect(document.documentElement.dir).toBe('rtl');
    await module.i18n.changeLanguage('en');
    expect([document.documentElement.dir, document.documentElement.lang]).toEqual(['ltr', 'en']);

    // A language stored in another window switches this one at once; other settings do not.
    bridge.fire('settings-changed', { setting: 'app_language', value: 'ar' });
    await vi.waitFor(() => expect(module.i18n.language).toBe('ar'));
    expect([document.documentElement.dir, document.documentElement.lang]).toEqual(['rtl', 'ar']);
    bridge.fire('settings-changed', { setting: 'theme', value: 'de' });
    bridge.fire('settings-changed', { setting: 'app_language', value: 'nb-NO' });
    bridge.fire('settings-changed', { setting: 'app_language', value: 'de-DE' });
    await vi.waitFor(() => expect(module.i18n.language).toBe('de'));
    expect(document.documentElement.dir).toBe('ltr');
    await module.i18n.changeLanguage('en');
  });
});

describe('AppLanguageSelector', () => {
  it('offers the 26 languages, selects the stored one or the current one, and switches before storing', async () => {
    const { act } = await import('react');
    const { createRoot } = await import('react-dom/client');
    const { AppLanguageSelector } = await import('../src/i18n/AppLanguageSelector');
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    await i18n.changeLanguage('en');
    const host = document.createElement('div');
    const root = createRoot(host);
    const stored: [string, string][] = [];
    const onChange = (code: string) => stored.push([code, i18n.language]);
    await act(async () => root.render(<AppLanguageSelector value="pt_BR" onChange={onChange} />));
    const select = host.querySelector('select')!;
    expect(select.options).toHaveLength(26);
    expect([select.options[0].text, select.options[5].text, select.options[25].text]).toEqual([
      'English (English)',
      'Deutsch (German)',
      'Bahasa Indonesia (Indonesian)',
    ]);
    expect(select.value).toBe('pt');
    expect(select.getAttribute('aria-label')).toBe('Application Language');
    await act(async () => root.render(<AppLanguageSelector value="klingon" onChange={onChange} />));
    expect(select.value).toBe('en');
    await act(async () => {
      select.value = 'ar';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await vi.waitFor(() => expect(stored).toEqual([['ar', 'ar']]));
    await act(async () => root.unmount());
    await i18n.changeLanguage('en');
  });
});
