// The dictation card's copy and close, and the keyboard-hook recorder's commit rules.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { DictationCard } from '../src/notetaker/card/DictationCard';
import { TilvoKeysShortcutInput } from '../src/components/shortcut/TilvoKeysShortcutInput';
import { GlobalShortcutInput } from '../src/components/shortcut/GlobalShortcutInput';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { render, type RenderedElement } from './renderElement';
import { flush } from './renderHook';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), toast: Object.assign(vi.fn(), { error: vi.fn() }) }));

let bridge: FakeBridge;
let view: RenderedElement;
let host: HTMLElement;

async function mount(element: React.ReactElement, wait: () => Promise<void> = flush) {
  view = await render(element);
  host = view.container;
  await wait();
}
/** Lets pending promises run without moving the (fake) clock. */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
const fire = (event: string, payload: unknown) => act(async () => bridge.fire(event, payload));

beforeEach(() => {
  bridge = new FakeBridge().install();
  for (const cmd of ['dictation_card_fit', 'dictation_card_close', 'stop_tilvo_keys_recording', 'start_tilvo_keys_recording', 'suspend_all_bindings', 'resume_all_bindings'])
    bridge.answers.set(cmd, { resolve: null });
});
afterEach(() => {
  vi.useRealTimers();
  host?.remove();
});

describe('dictation card', () => {
  it('Copy writes the text, reads "Copied" and closes after 1.2 s; a new text meanwhile keeps it open', async () => {
    vi.useFakeTimers();
    bridge.answers.set('dictation_card_text', { resolve: null });
    bridge.answers.set('shell_clipboard_write_text', { resolve: null });
    await mount(<DictationCard />, settle);
    await fire('dictation-card', { text: 'first' });
    const copy = () => host.querySelector('.dictation-card__copy') as HTMLButtonElement;
    await act(async () => copy().click());
    await settle();
    expect(bridge.argsOf('shell_clipboard_write_text')).toEqual([{ text: 'first' }]);
    expect(copy().textContent).toBe('Copied');
    await fire('dictation-card', { text: 'second' });
    expect(copy().textContent).toBe('Copy');
    await act(async () => vi.advanceTimersByTime(1500));
    expect(bridge.argsOf('dictation_card_close')).toEqual([]);
    await act(async () => copy().click());
    await settle();
    await act(async () => vi.advanceTimersByTime(1199));
    expect(bridge.argsOf('dictation_card_close')).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(bridge.argsOf('dictation_card_close')).toHaveLength(1);
  });

  it('when both clipboards fail the button keeps reading "Copy"', async () => {
    bridge.answers.set('dictation_card_text', { resolve: 'from load' });
    bridge.answers.set('shell_clipboard_write_text', { reject: 'no clipboard' });
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) }, configurable: true });
    await mount(<DictationCard />);
    expect(host.querySelector('.dictation-card__text')?.textContent).toBe('from load');
    await act(async () => (host.querySelector('.dictation-card__copy') as HTMLButtonElement).click());
    await flush();
    expect(host.querySelector('.dictation-card__copy')?.textContent).toBe('Copy');
  });
});

const BINDING = { id: 'transcribe', name: 'Transcribe', description: '', default_binding: 'ctrl+space', current_binding: 'ctrl+space' };

async function recorderReady(record: Record<string, unknown> = {}) {
  bridge.answers.set('get_app_settings', { resolve: { bindings: { transcribe: BINDING }, ...record } });
  bridge.answers.set('change_binding', { resolve: { success: true, binding: null, error: null } });
  await useSettingsStore.getState().refreshSettings();
}
const key = (down: boolean, hotkey: string, k: string | null, modifiers: string[] = []) =>
  fire('tilvo-keys-event', { is_key_down: down, hotkey_string: hotkey, key: k, modifiers });

describe('keyboard-hook recorder', () => {
  it('Shift alone records the modifiers-only combination; Shift+A commits with A while Shift is held', async () => {
    await recorderReady();
    await mount(<TilvoKeysShortcutInput shortcutId="transcribe" />);
    const box = () => host.querySelector('.key-box') as HTMLButtonElement;
    await act(async () => box().click());
    await flush();
    await key(true, 'shift', null, ['shift']);
    await key(false, '', null, []);
    await flush();
    expect(bridge.argsOf('change_binding')).toEqual([{ id: 'transcribe', binding: 'shift' }]);
    await act(async () => box().click());
    await flush();
    await key(true, 'shift', null, ['shift']);
    await key(true, 'shift+a', 'a', ['shift']);
    await key(false, 'shift', 'a', ['shift']);
    await flush();
    expect(bridge.argsOf('change_binding').at(-1)).toEqual({ id: 'transcribe', binding: 'shift+a' });
    expect(bridge.argsOf('stop_tilvo_keys_recording')).toHaveLength(2);
  });
});

describe('page-key recorder', () => {
  it('a row that goes away while recording turns the shortcuts back on', async () => {
    await recorderReady();
    await mount(<GlobalShortcutInput shortcutId="transcribe" />);
    await act(async () => (host.querySelector('.key-box') as HTMLButtonElement).click());
    await flush();
    expect(bridge.argsOf('suspend_all_bindings')).toHaveLength(1);
    await view.unmount();
    expect(bridge.argsOf('resume_all_bindings')).toHaveLength(1);
  });

  it('a click outside without keys sends the previous keys again and resumes', async () => {
    await recorderReady();
    await mount(<GlobalShortcutInput shortcutId="transcribe" />);
    await act(async () => (host.querySelector('.key-box') as HTMLButtonElement).click());
    await act(async () => document.body.click());
    await flush();
    expect(bridge.argsOf('change_binding')).toEqual([{ id: 'transcribe', binding: 'ctrl+space' }]);
    expect(bridge.argsOf('resume_all_bindings')).toHaveLength(1);
  });
});

describe('secure-input banner', () => {
  const status = (blocked: boolean) => ({
    enabled: blocked,
    sustained: blocked,
    culprit_pid: null,
    culprit_name: blocked ? 'Terminal' : null,
    fallback_active: false,
    covered_bindings: [],
    degraded_bindings: [],
    uncovered_bindings: blocked ? ['transcribe', 'cancel', 'transcribe'] : [],
    recorder_blocked: false,
  });

  it('a dismissal lasts while the block lasts and is forgotten once it clears', async () => {
    const { SecureInputBanner } = await import('../src/components/shortcut/SecureInputBanner');
    bridge.answers.set('get_secure_input_status', { resolve: status(false) });
    await mount(<SecureInputBanner />);
    expect(host.textContent).toBe('');
    await fire('secure-input-changed', status(true));
    expect(host.textContent).toContain('Terminal may be blocking 2 shortcuts');
    await act(async () => (host.querySelector('[aria-label=Dismiss]') as HTMLButtonElement).click());
    expect(host.textContent).toBe('');
    await fire('secure-input-changed', status(true));
    expect(host.textContent).toBe('');
    await fire('secure-input-changed', status(false));
    await fire('secure-input-changed', status(true));
    expect(host.textContent).toContain('Terminal may be blocking 2 shortcuts');
  });
});
