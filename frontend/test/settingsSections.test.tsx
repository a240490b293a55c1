import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { showError, toast } from '../src/lib/toast';
import { ClaudeSection } from '../src/notetaker/settings-window/claude/ClaudeSection';
import { NotetakerSettingsWindow } from '../src/notetaker/settings-window/NotetakerSettingsWindow';
import { useModelStore } from '../src/stores/models/modelStore';
import { useNotetakerViewStore } from '../src/stores/notetakerView/notetakerViewStore';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import ReleaseNoteMarkdown from '../src/whats-new/ReleaseNoteMarkdown';
import { ModalDialog } from '../src/whats-new/ModalDialog';
import { FakeBridge } from './fakeBridge';
import { mouse, press } from './interaction';
import { model } from './models';
import { click, render } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null, toast: { info: vi.fn(), success: vi.fn() } }));

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge().install();
  vi.mocked(showError).mockClear();
  vi.mocked(toast.success).mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const NOTETAKER = {
  calendar_urls: [], popup_enabled: true, popup_lead_seconds: 45, auto_start: false, widget_position: 'bottom', widget_offset: 0.2,
  keep_audio: false, consent_acknowledged: true, auto_summary: false, meeting_language: 'english', pause_music: false,
  menu_bar_meeting: false, show_live_panel: true, auto_stop: true, detect_calls: true,
};

describe('Notetaker section', () => {
  async function openOn(section: string) {
    bridge.answers.set('notetaker_get_settings', { resolve: NOTETAKER });
    bridge.answers.set('notetaker_save_settings', { resolve: null });
    bridge.answers.set('notetaker_summary_available', { resolve: false });
    const page = await render(<NotetakerSettingsWindow />);
    await act(async () => useNotetakerViewStore.getState().openSettings(section));
    await settle();
    return page;
  }
  const select = (label: string) => document.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
  const pick = (el: HTMLSelectElement, value: string) =>
    act(async () => {
      el.value = value;
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
  const saved = () => bridge.calls.filter((c) => c.cmd === 'notetaker_save_settings').map((c) => (c.args as { settings: typeof NOTETAKER }).settings);

  it('a stored lead of 45 s is a fifth entry until 1 minute is chosen; Top saves the edge and its middle in one save', async () => {
    const page = await openOn('notetaker');
    const lead = select('Remind me');
    expect(lead.selectedOptions[0].textContent).toBe('45 seconds before');
    expect(lead.options).toHaveLength(5);
    await pick(lead, '60');
    await settle();
    expect(saved().at(-1)?.popup_lead_seconds).toBe(60);
    expect(select('Remind me').options).toHaveLength(4);

    await pick(select('Zunth Bar position'), 'top');
    await settle();
    expect(saved()).toHaveLength(2);
    expect(saved()[1]).toMatchObject({ widget_position: 'top', widget_offset: 0.5 });
    await act(async () => useNotetakerViewStore.getState().closeSettings());
    await page.unmount();
  });

  it('turning the reminder off disables the lead drop-down and keeps the lead; without summaries the row offers an AI key', async () => {
    const page = await openOn('notetaker');
    await click(document.querySelector('[data-nt-setting="popup_enabled"] [role="switch"]'));
    await settle();
    expect(select('Remind me').disabled).toBe(true);
    expect(saved().at(-1)).toMatchObject({ popup_enabled: false, popup_lead_seconds: 45 });
    expect(document.querySelector('[data-nt-action="add-ai-key"]')?.textContent).toBe('Add an AI key');
    expect(document.body.textContent).toContain('Add a key first.');
    await act(async () => useNotetakerViewStore.getState().closeSettings());
    await page.unmount();
  });

  it.each([
    ['pause_music', 'Pause music during calls'],
    ['menu_bar_meeting', 'Show your next meeting in the menu bar'],
  ])('%s does nothing on Linux: its switch is off and disabled, with the reason', async (field, title) => {
    bridge.answers.set('notetaker_get_settings', { resolve: { ...NOTETAKER, [field]: true } });
    const page = await render(<NotetakerSettingsWindow />);
    await act(async () => useNotetakerViewStore.getState().openSettings('notetaker'));
    await settle();
    const control = document.querySelector<HTMLButtonElement>(`[data-nt-setting="${field}"] [role="switch"]`)!;
    expect(control.getAttribute('aria-checked')).toBe('false');
    expect(control.disabled).toBe(true);
    await click(control);
    expect(saved()).toHaveLength(0);
    const row = control.closest('.nt-row')!;
    expect(row.textContent).toContain(title);
    expect(row.textContent).toContain('Not available on Linux');
    expect(row.textContent).not.toContain('Mac only');
    await act(async () => useNotetakerViewStore.getState().closeSettings());
    await page.unmount();
  });

  it('a refused save puts the stored value back and shows the error', async () => {
    const page = await openOn('data');
    bridge.answers.set('notetaker_save_settings', { reject: 'disk full' });
    await click(document.querySelector('[data-settings-section-body="data"] [role="switch"]'));
    await settle();
    expect(document.querySelector('[data-settings-section-body="data"] [role="switch"]')?.getAttribute('aria-checked')).toBe('false');
    expect(showError).toHaveBeenCalledWith('disk full');
    await act(async () => useNotetakerViewStore.getState().closeSettings());
    await page.unmount();
  });
});

describe('Calendars section', () => {
  const SECRET = 'https://cal.example/feed/s3cr3t-token/basic.ics';
  async function openWith(calendar_urls: string[]) {
    bridge.answers.set('notetaker_get_settings', { resolve: { ...NOTETAKER, calendar_urls } });
    bridge.answers.set('notetaker_save_settings', { resolve: null });
    bridge.answers.set('notetaker_summary_available', { resolve: false });
    bridge.answers.set('notetaker_refresh_calendar', { resolve: [] });
    const page = await render(<NotetakerSettingsWindow />);
    await act(async () => useNotetakerViewStore.getState().openSettings('calendars'));
    await settle();
    return page;
  }
  const section = () => document.querySelector<HTMLElement>('[data-settings-section-body="calendars"]')!;
  const field = () => section().querySelector<HTMLInputElement>('[data-calendar-link]');
  const type = (value: string) =>
    act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field(), value);
      field()!.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const saved = () => bridge.calls.filter((c) => c.cmd === 'notetaker_save_settings').map((c) => (c.args as { settings: typeof NOTETAKER }).settings.calendar_urls);
  const refreshes = () => bridge.calls.filter((c) => c.cmd === 'notetaker_refresh_calendar').length;
  const masked = () => [...section().querySelectorAll('[data-calendar-masked]')].map((e) => e.textContent);
  const close = () => act(async () => useNotetakerViewStore.getState().closeSettings());

  it('with no link: the form and the help; Enter stores the link trimmed, shows it masked only, refreshes and folds the form', async () => {
    const page = await openWith([]);
    expect(section().textContent).toContain('No calendar connected yet.');
    const groups = [...section().querySelectorAll('.nt-section__title')].map((e) => e.textContent);
    expect(groups).toEqual(['Calendars', 'How to get the link']);
    expect(section().querySelector('[role="tablist"]')?.getAttribute('aria-label')).toBe('Calendar app');
    expect(section().querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe('Google Calendar');
    expect(section().querySelectorAll('.nt-calendar-help__steps li')).toHaveLength(5);
    await click([...section().querySelectorAll('[role="tab"]')].find((tab) => tab.textContent === 'Apple iCloud')!);
    expect(section().querySelectorAll('.nt-calendar-help__steps li')).toHaveLength(4);
    expect(section().textContent).toContain('Anyone with this link can see your calendar, so keep it private.');

    await type('ftp://cal.example/x.ics');
    await press(field()!, 'Enter');
    await settle();
    expect(section().querySelector('[role="alert"]')?.textContent).toBe('That does not look like a calendar link. It should start with https:// or webcal://.');
    expect(field()!.getAttribute('aria-invalid')).toBe('true');
    expect(saved()).toEqual([]);

    await type(`  ${SECRET.replace('https://', 'WEBCAL://')}  `);
    expect(section().querySelector('[role="alert"]')).toBeNull();
    await press(field()!, 'Enter');
    await settle();
    expect(saved()).toEqual([[SECRET]]);
    expect(refreshes()).toBe(1);
    expect(masked()).toEqual(['cal.example/••••••ic.ics']);
    expect(section().textContent).not.toContain('s3cr3t');
    expect(field()).toBeNull();
    expect(section().querySelector('[data-calendar="add"]')?.textContent).toBe('Add');
    await close();
    await page.unmount();
  });

  it('a refused save keeps the old list, the open form and its text, and refreshes nothing', async () => {
    const page = await openWith([]);
    bridge.answers.set('notetaker_save_settings', { reject: 'disk full' });
    await type(SECRET);
    await click(section().querySelector('[data-calendar-add]'));
    await settle();
    expect(showError).toHaveBeenCalledWith('disk full');
    expect(saved()).toEqual([[SECRET]]);
    expect(masked()).toEqual([]);
    expect(section().textContent).toContain('No calendar connected yet.');
    expect(field()?.value).toBe(SECRET);
    expect(section().querySelector<HTMLButtonElement>('[data-calendar-add]')?.disabled).toBe(false);
    expect(refreshes()).toBe(0);
    await close();
    await page.unmount();
  });

  it('with links: one masked row each and the Add button; a link may come twice; removal goes by position', async () => {
    const other = 'https://other.example/cal/team/';
    const page = await openWith([SECRET, other, SECRET]);
    // The two rows that would read the same are told apart by their place in the list.
    expect(masked()).toEqual(['cal.example/••••••ic.ics (link 1)', 'other.example/••••••l/team', 'cal.example/••••••ic.ics (link 3)']);
    expect(field()).toBeNull();
    expect(section().textContent).not.toContain('No calendar connected yet.');
    await click(section().querySelector('[data-calendar="add"]'));
    await type(SECRET);
    await click(section().querySelector('[data-calendar-add]'));
    await settle();
    expect(saved()).toEqual([[SECRET, other, SECRET, SECRET]]);
    await click(section().querySelector('[data-calendar-remove="1"]'));
    await settle();
    expect(saved().at(-1)).toEqual([SECRET, SECRET, SECRET]);
    expect(section().querySelectorAll('[aria-label="Remove calendar"]')).toHaveLength(3);
    expect(refreshes()).toBe(2);
    await close();
    await page.unmount();
  });

  it('the add-form state is not kept once the window closes', async () => {
    const page = await openWith([SECRET]);
    await click(section().querySelector('[data-calendar="add"]'));
    expect(field()).not.toBeNull();
    await close();
    await act(async () => useNotetakerViewStore.getState().openSettings('calendars'));
    await settle();
    expect(field()).toBeNull();
    await close();
    await page.unmount();
  });
});

describe('Claude section', () => {
  const status = (connected: boolean) => ({
    desktop_installed: true, desktop_connected: connected, code_command: 'claude mcp add orvak -- /usr/bin/orvak mcp', blocked: null,
    config_path: '/home/u/.config/Claude/claude_desktop_config.json', can_reopen: true,
  });

  it('an ok connect whose status still says not connected shows the "could not save itself" text with the path', async () => {
    bridge.answers.set('claude_connection_status', { resolve: status(false) });
    bridge.answers.set('connect_claude_desktop', { resolve: null });
    const page = await render(<ClaudeSection />);
    await settle();
    await click(page.container.querySelector('[data-claude="connect"]'));
    await settle();
    const text = "Orvak could not save itself in Claude Desktop's config. File: /home/u/.config/Claude/claude_desktop_config.json";
    expect(page.container.querySelector('[role="alert"]')?.textContent).toBe(text);
    expect(showError).toHaveBeenCalledWith(text);
    await page.unmount();
  });

  it('already connected: "Connected", the connected description and an outlined reopen button', async () => {
    bridge.answers.set('claude_connection_status', { resolve: status(true) });
    const page = await render(<ClaudeSection />);
    await settle();
    expect(page.container.querySelector('[data-claude-state]')?.textContent).toBe('Connected');
    expect(page.text()).toContain('Quit and reopen Claude if you just connected. Then ask it about a call.');
    const reopen = [...page.container.querySelectorAll('button')].find((b) => b.textContent === 'Reopen Claude Desktop');
    expect(reopen?.className).not.toContain('primary');
    await page.unmount();
  });

  it('a copy failure shows the error toast and leaves the line in its box', async () => {
    bridge.answers.set('claude_connection_status', { resolve: status(false) });
    bridge.answers.set('shell_clipboard_write_text', { reject: 'no clipboard' });
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    const page = await render(<ClaudeSection />);
    await settle();
    await click([...page.container.querySelectorAll('button')].find((b) => b.textContent === 'Copy')!);
    await settle();
    expect(showError).toHaveBeenCalledWith('Could not copy. Select the line and copy it.');
    expect(page.container.querySelector('.nt-claude__command')?.textContent).toBe('claude mcp add orvak -- /usr/bin/orvak mcp');
    await page.unmount();
  });
});

describe('release note rendering and the dialog frame', () => {
  it('drops raw HTML and other elements, keeps safe links and release-note images only', async () => {
    bridge.answers.set('shell_opener_open_url', { resolve: null });
    const page = await render(
      <ReleaseNoteMarkdown
        markdown={[
          '# Big',
          '<b>inline</b> text',
          '<div class="x">a block of HTML</div>',
          '[site](https://kalvorend.co) and [bad](ftp://x/y)',
          '![ok](/release-notes/0.9.0/overlay.png) ![no](/release-notes/../x.png) ![far](https://x/y.png)',
          '| a | b |\n|---|---|\n| 1 | 2 |',
        ].join('\n\n')}
      />,
    );
    expect(page.container.querySelector('h3')?.textContent).toBe('Big');
    expect(page.container.querySelector('h1, b, table')).toBeNull();
    // Tags are dropped, the words between inline tags stay as text; a block of HTML goes whole.
    expect(page.container.textContent).toContain('inline text');
    expect(page.container.textContent).not.toContain('a block of HTML');
    const links = [...page.container.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://kalvorend.co']);
    expect(page.container.textContent).toContain('bad');
    expect([...page.container.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual(['/release-notes/0.9.0/overlay.png']);
    await click(links[0]);
    expect(bridge.calls.find((c) => c.cmd === 'shell_opener_open_url')?.args).toEqual({ url: 'https://kalvorend.co' });
    await page.unmount();
  });

  it('Escape and a press on the backdrop dismiss it, a press inside does not', async () => {
    const changes: boolean[] = [];
    const page = await render(<ModalDialog open title="T" closeLabel="Close" onOpenChange={(o) => changes.push(o)}>body</ModalDialog>);
    await mouse('mousedown', document.querySelector('.modal-dialog')!);
    expect(changes).toEqual([]);
    await mouse('mousedown', document.querySelector('.modal-backdrop')!);
    await press(document, 'Escape');
    expect(changes).toEqual([false, false]);
    await page.unmount();
  });
});

describe('General and System sections', () => {
  const titles = () => [...document.querySelectorAll('.nt-settings__card .setting-row__title')].map((e) => e.textContent);
  async function openOn(section: string, { currentModel = '', devices = [] as unknown[] } = {}) {
    bridge.answers.set('notetaker_get_settings', { resolve: NOTETAKER });
    bridge.answers.set('notetaker_summary_available', { resolve: false });
    bridge.answers.set('get_available_microphones', { resolve: [{ index: '1', name: 'USB Mic', is_default: false }] });
    bridge.answers.set('change_autostart_setting', { resolve: null });
    bridge.answers.set('get_app_settings', { resolve: { ...SETTINGS, autostart_enabled: true } });
    useSettingsStore.setState({ settings: SETTINGS, isLoading: false, isUpdating: {}, audioDevices: devices as never[] });
    useModelStore.setState({ models: MODELS, currentModel });
    const page = await render(<NotetakerSettingsWindow />);
    await act(async () => useNotetakerViewStore.getState().openSettings(section));
    await settle();
    return page;
  }
  const SETTINGS = {
    bindings: { transcribe: { id: 'transcribe', name: 'Transcribe', description: '', default_binding: 'ctrl+space', current_binding: 'ctrl+space' } },
    selected_microphone: 'Default',
    autostart_enabled: false,
    show_tray_icon: true,
    audio_feedback: true,
    mute_while_recording: false,
    selected_language: 'auto',
  } as never;
  const MODELS = [model('picky', { supports_language_selection: true }), model('fixed', { supports_language_selection: false })];

  it.each([
    ['no model chosen', '', true],
    ['a model that takes a language', 'picky', true],
    ['a model with one language', 'fixed', false],
  ])('General with %s: shortcut and microphone rows, the language row %s', async (_name, currentModel, language) => {
    const page = await openOn('general', { currentModel });
    expect(titles()).toEqual(['Transcribe Shortcut', 'Microphone', ...(language ? ['Language'] : []), 'Application Theme', 'Application Language']);
    await page.unmount();
  });

  it('General refreshes an empty microphone list when it opens, and leaves a listed one alone', async () => {
    let page = await openOn('general');
    expect(bridge.argsOf('get_available_microphones')).toHaveLength(1);
    await page.unmount();
    bridge.calls.length = 0;
    page = await openOn('general', { devices: [{ index: '0', name: 'Default', is_default: true }] });
    expect(bridge.argsOf('get_available_microphones')).toHaveLength(0);
    await page.unmount();
  });

  it('System shows the startup and sound rows; a switch saves through its command', async () => {
    const page = await openOn('system');
    expect(titles()).toEqual(['Launch on Startup', 'Show Tray Icon', 'Start and stop sounds', 'Mute all audio while dictating']);
    // Descriptions are the titles' tooltips here, not lines of their own.
    expect(document.querySelectorAll('.nt-settings__card .setting-row__description')).toHaveLength(0);
    expect([...document.querySelectorAll('.nt-settings__card .setting-row__title')][3].getAttribute('title')).toBe('Mute system audio during recording');
    await click(document.querySelectorAll('[data-settings-section-body="system"] [role="switch"]')[0]);
    await settle();
    expect(bridge.argsOf('change_autostart_setting')).toEqual([{ enabled: true }]);
    await page.unmount();
  });
});
