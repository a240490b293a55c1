import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { WhatsNewGate } from '../src/main/WhatsNewGate';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { isReleaseNoteImage, isReleaseNoteLink } from '../src/whats-new/ReleaseNoteMarkdown';
import {
  collectReleaseNotes,
  parseVersion,
  previewReleaseNote,
  RELEASE_NOTES,
  selectReleaseNote,
} from '../src/whats-new/releaseNotes';
import { FakeBridge } from './fakeBridge';
import { render } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null, toast: { info: vi.fn(), success: vi.fn() } }));

const NOTES = collectReleaseNotes({
  '../content/release-notes/1.2.0.md': '# One two',
  '../content/release-notes/1.3.0.md': '# One three',
  '../content/release-notes/v1.4.0.md': '# One four',
  '../content/release-notes/notes.md': '# Not a note',
  '../content/release-notes/README.md': '# Rules',
});

describe('release-note selection', () => {
  it('reads versions with a leading v, ignores what follows the patch, refuses the rest', () => {
    expect(parseVersion(' v1.2.3-beta ')).toEqual({ major: 1, minor: 2, patch: 3 });
    expect(parseVersion('V10.0.7.1')).toEqual({ major: 10, minor: 0, patch: 7 });
    for (const text of ['dev', '', '1.2', 'vv1.2.3', 'x1.2.3']) expect(parseVersion(text)).toBeNull();
  });

  it('counts only files named after a version', () => {
    expect(NOTES.map((n) => n.version).sort()).toEqual(['1.2.0', '1.3.0', 'v1.4.0']);
  });

  it.each([
    ['the newest not newer than the running one and newer than the last seen', '1.3.5', '1.2.0', '1.3.0'],
    ['nothing newer than the last seen', '1.3.5', '1.3.0', null],
    ['an empty last seen keeps every note up to the running one', '1.4.0', '', 'v1.4.0'],
    ['a last seen that is no version counts as empty', '1.4.0', 'garbage', 'v1.4.0'],
    ['a running version that is no version shows nothing', 'dev', '', null],
    ['a running version older than every note shows nothing', '1.1.9', '', null],
    ['the running version itself counts', '1.2.0', '1.1.0', '1.2.0'],
  ] as const)('%s', (_, running, lastSeen, expected) => {
    expect(selectReleaseNote(NOTES, running, lastSeen)?.version ?? null).toBe(expected);
  });

  it('a preview takes the newest note whatever the versions; this build ships none', () => {
    expect(previewReleaseNote(NOTES)?.version).toBe('v1.4.0');
    expect(previewReleaseNote([])).toBeNull();
    expect(RELEASE_NOTES).toEqual([]);
  });

  it.each([
    ['/release-notes/0.9.0/overlay.png', true],
    ['/release-notes/../secret.png', false],
    ['/release-notes/0.9.0\\x.png', false],
    ['https://example.com/x.png', false],
  ])('image %s shown: %s', (src, shown) => {
    expect(isReleaseNoteImage(src)).toBe(shown);
  });

  it.each([
    ['https://kalvorend.co', true],
    ['mailto:team@kalvorend.co', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['not a url', false],
  ])('link %s kept: %s', (href, kept) => {
    expect(isReleaseNoteLink(href)).toBe(kept);
  });
});

describe("What's New wrapper", () => {
  let bridge: FakeBridge;
  const settings = (lastSeen: string) => ({ show_whats_new_on_update: true, whats_new_last_seen_version: lastSeen });

  beforeEach(() => {
    bridge = new FakeBridge().install();
    bridge.answers.set('get_default_settings', { resolve: {} });
    bridge.answers.set('check_custom_sounds', { resolve: { start: false, stop: false } });
    bridge.answers.set('is_update_checks_locked', { resolve: false });
    bridge.answers.set('change_whats_new_last_seen_version_setting', { resolve: null });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  async function loadSettings(record: Record<string, unknown>) {
    bridge.answers.set('get_app_settings', { resolve: record });
    await act(() => useSettingsStore.getState().refreshSettings());
  }
  const dialog = () => document.querySelector('[role="dialog"]');
  const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

  it('shows the new version once, and not again after dismissal and a reload', async () => {
    bridge.answers.set('shell_app_version', { resolve: '1.3.5' });
    await loadSettings(settings('1.2.0'));
    const page = await render(<WhatsNewGate notes={NOTES} />);
    await settle();
    expect(dialog()?.textContent).toContain('New in Orvak v1.3.0');

    await act(async () => document.querySelector<HTMLButtonElement>('.modal-dialog__close')!.click());
    expect(dialog()).toBeNull();
    expect(bridge.calls.find((c) => c.cmd === 'change_whats_new_last_seen_version_setting')?.args).toEqual({ version: '1.3.0' });
    await page.unmount();

    await loadSettings(settings('1.3.0'));
    const reloaded = await render(<WhatsNewGate notes={NOTES} />);
    await settle();
    expect(dialog()).toBeNull();
    await reloaded.unmount();
  });

  it('shows nothing for a running version "dev" or with What\'s New switched off', async () => {
    bridge.answers.set('shell_app_version', { resolve: 'dev' });
    await loadSettings(settings(''));
    const dev = await render(<WhatsNewGate notes={NOTES} />);
    await settle();
    expect(dialog()).toBeNull();
    await dev.unmount();

    bridge.answers.set('shell_app_version', { resolve: '1.4.0' });
    await loadSettings({ ...settings(''), show_whats_new_on_update: false });
    const off = await render(<WhatsNewGate notes={NOTES} />);
    await settle();
    expect(dialog()).toBeNull();
    await off.unmount();
  });
});
