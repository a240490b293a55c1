// The shared look and language in the real WebKitGTK windows: the tokens follow the desktop's
// dark preference under "system" and an explicit theme over it, entry animations stop when the
// desktop turns animations off, and an empty interface language takes the system's locale.
// Each application gets its own desktop settings and environment; the look on a desktop with
// its default settings is checked on the application of pages.e2e.ts, which has those.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Orvak, screenshotPath, waitFor } from './harness';
import { READ_ENTRY_ANIMATIONS } from './pageReads';

const SUITE = 'shared';

// The canvas token as declared and as painted on an element of the page.
const READ_CANVAS = `const probe = document.createElement('div');
  probe.style.background = 'var(--nt-c-canvas)';
  document.body.appendChild(probe);
  const painted = getComputedStyle(probe).backgroundColor;
  probe.remove();
  return { token: getComputedStyle(document.documentElement).getPropertyValue('--nt-c-canvas').trim(), painted,
           dark: matchMedia('(prefers-color-scheme: dark)').matches };`;

// Stores the theme; the main page takes it from the settings when its next document starts,
// the live panel at once from "theme-changed".
async function setTheme(app: Orvak, theme: 'system' | 'light' | 'dark') {
  await app.invoke('main', 'change_theme_setting', { theme });
  const wanted = JSON.stringify(theme === 'system' ? null : theme);
  const applied = `return document.documentElement.getAttribute('data-theme') === ${wanted}`;
  await waitFor(() => app.eval<boolean>('notetaker_panel', `${applied};`), `the ${theme} theme in the panel`);
  await app.initScript('main', 'window.__fresh = true;');
  await waitFor(() => app.eval<boolean>('main', `${applied} && window.__fresh === true;`), `the ${theme} theme in the main page`);
}

describe('a desktop that prefers dark and turns animations off', () => {
  let app: Orvak;
  const shot = (label: string, check: string) => app.snapshot(label, screenshotPath(SUITE, check));
  beforeAll(async () => {
    app = await Orvak.start({
      gtkSettings: { 'gtk-application-prefer-dark-theme': 1, 'gtk-enable-animations': 0 },
    });
    await app.openAllPages();
  });
  afterAll(async () => {
    await app?.stop();
  });

  it('with theme "system" the canvas is the dark value, and "light" wins over the desktop', async () => {
    await setTheme(app, 'system');
    for (const label of ['main', 'notetaker_panel']) {
      expect(await app.eval(label, READ_CANVAS), label).toEqual({ token: '#1b1b1b', painted: 'rgb(27, 27, 27)', dark: true });
      await shot(label, `system-theme-on-a-dark-desktop-${label}`);
    }
    await setTheme(app, 'light');
    for (const label of ['main', 'notetaker_panel']) {
      expect(await app.eval(label, READ_CANVAS), label).toEqual({ token: '#f7f7f5', painted: 'rgb(247, 247, 245)', dark: true });
      await shot(label, `light-theme-on-a-dark-desktop-${label}`);
    }
    // The popup keeps the dark scheme whatever the theme.
    expect(await app.eval('notetaker_popup', READ_CANVAS)).toMatchObject({ token: '#1b1b1b' });
    await shot('notetaker_popup', 'popup-dark-under-light-theme');
  });

  it('entry animations do not run', async () => {
    for (const label of ['main', 'notetaker_panel']) {
      const seen = await app.eval<{ names: Record<string, string>; reduce: boolean }>(label, READ_ENTRY_ANIMATIONS);
      expect(seen.reduce).toBe(true);
      expect(Object.values(seen.names)).toEqual(['none', 'none', 'none', 'none']);
    }
    await shot('main', 'animations-off');
  });
});

describe('an empty interface language on a German system', () => {
  let app: Orvak;
  beforeAll(async () => {
    app = await Orvak.start({ env: { LANGUAGE: 'de_DE', LANG: 'de_DE.UTF-8' } });
    await app.waitForPage('main');
  });
  afterAll(async () => {
    await app?.stop();
  });

  it('the main page takes "de" from the system while its texts stay English', async () => {
    // The first run's model step fills in once the model list has loaded.
    const listed = `return !!document.querySelector('[data-onboarding-step="model"] [data-model-id]');`;
    await waitFor(() => app.eval<boolean>('main', listed), 'the model step');
    const english = await app.eval<string>('main', 'return document.body.innerText;');
    await app.invoke('main', 'change_app_language_setting', { language: '' });
    // A new document starts from English and synchronises with the (now empty) setting.
    await app.initScript('main', 'window.__fresh = true;');
    await waitFor(
      () => app.eval<boolean>('main', "return window.__fresh === true && document.documentElement.lang === 'de';"),
      'lang "de" in the new document',
    );
    expect(await app.eval('main', 'return document.documentElement.dir;')).toBe('ltr');
    expect(await app.eval('main', 'return window.orvak.invoke("shell_os_locale");')).toBe('de-DE');
    await waitFor(() => app.eval<boolean>('main', listed), 'the model step again');
    expect(await app.eval('main', 'return document.body.innerText;')).toBe(english);
    await app.snapshot('main', screenshotPath(SUITE, 'german-system-english-texts'));
  });
});
