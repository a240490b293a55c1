// The searchable language lists of the dictation row and the Models page: the same behaviour,
// checked on both real components.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { LanguageSelector } from '../src/pages/dictation/LanguageSelector';
import { ModelsPage } from '../src/pages/models/ModelsPage';
import { useModelStore } from '../src/stores/models/modelStore';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { mouse, press } from './interaction';
import { model } from './models';
import { click, render, type RenderedElement } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null, toast: { info: vi.fn(), success: vi.fn() } }));

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
let bridge: FakeBridge;
let page: RenderedElement | undefined;

beforeEach(() => {
  bridge = new FakeBridge().install();
});
afterEach(async () => {
  await page?.unmount();
  page = undefined;
});

interface User {
  name: string;
  root: string;
  open(): Promise<void>;
  /** What shows the choice: the language sent to the back end, or the filter button's label. */
  chosen(): string | null | undefined;
  /** chosen() before any pick, and after Norwegian is picked. */
  before: string | undefined;
  norwegian: string;
}

const languageRow: User = {
  name: 'the dictation language row',
  root: '.language-selector',
  async open() {
    bridge.answers.set('change_selected_language_setting', { resolve: null });
    useSettingsStore.setState({ settings: { selected_language: 'auto' } as never, isLoading: false, isUpdating: {} });
    page = await render(<LanguageSelector />);
  },
  chosen: () => (bridge.argsOf('change_selected_language_setting').at(-1) as { language: string } | undefined)?.language,
  before: undefined,
  norwegian: 'no',
};

const modelsFilter: User = {
  name: "the Models page's language filter",
  root: '.language-filter',
  async open() {
    useModelStore.setState({
      loading: false,
      currentModel: '',
      models: [model('nordic', { is_downloaded: true, supported_languages: ['no'] }), model('german', { is_downloaded: true, supported_languages: ['de'] })],
    });
    page = await render(<ModelsPage />);
  },
  chosen: () => document.querySelector('.language-filter__label')?.textContent,
  before: 'All Languages',
  norwegian: 'Norwegian',
};

const el = <T extends Element = HTMLElement>(root: string, selector: string) => document.querySelector<T>(`${root} ${selector}`);
const search = (user: User) => el<HTMLInputElement>(user.root, '.searchable-list__search');
const type = (user: User, value: string) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(search(user), value);
    search(user)!.dispatchEvent(new Event('input', { bubbles: true }));
  });
const options = (user: User) => [...document.querySelectorAll(`${user.root} [role="option"]`)].map((o) => o.textContent);
const toggle = (user: User) => click(el(user.root, 'button[aria-expanded]'));

describe.each([languageRow, modelsFilter])('$name', (user) => {
  it('opens with the search focused; the search ignores case; Enter picks the first match, closes and clears', async () => {
    await user.open();
    await toggle(user);
    expect(document.activeElement).toBe(search(user));
    await type(user, 'NORW');
    expect(options(user).filter((o) => o !== 'All Languages')).toEqual(['Norwegian']);
    await press(search(user)!, 'Enter');
    await settle();
    expect(search(user)).toBeNull();
    expect(user.chosen()).toBe(user.norwegian);
    await toggle(user);
    expect(search(user)!.value).toBe('');
  });

  it('with no match it reads "No languages found" and Enter picks nothing', async () => {
    await user.open();
    await toggle(user);
    await type(user, 'klingon');
    expect(el(user.root, '.dropdown__empty')?.textContent).toBe('No languages found');
    await press(search(user)!, 'Enter');
    expect(search(user)).not.toBeNull();
    expect(user.chosen()).toBe(user.before);
  });

  it('Escape and a press outside close and clear the search; a press inside keeps it open', async () => {
    await user.open();
    await toggle(user);
    await type(user, 'ger');
    await mouse('mousedown', search(user)!);
    expect(search(user)!.value).toBe('ger');
    await press(search(user)!, 'Escape');
    expect(search(user)).toBeNull();
    await toggle(user);
    expect(search(user)!.value).toBe('');
    await type(user, 'ger');
    await mouse('mousedown', document.body);
    expect(search(user)).toBeNull();
    await toggle(user);
    expect(search(user)!.value).toBe('');
  });
});

describe("the Models page's language filter", () => {
  it('"All Languages" heads the list whatever the search, is marked while chosen, and brings every model back', async () => {
    await modelsFilter.open();
    const cards = () => document.querySelectorAll('[data-group="downloaded"] > *').length;
    expect(cards()).toBe(2);
    await toggle(modelsFilter);
    expect(options(modelsFilter)[0]).toBe('All Languages');
    expect(el(modelsFilter.root, '[aria-selected="true"]')?.textContent).toBe('All Languages');
    await type(modelsFilter, 'germ');
    expect(options(modelsFilter)).toEqual(['All Languages', 'German']);
    await click([...document.querySelectorAll('.language-filter [role="option"]')].find((o) => o.textContent === 'German')!);
    expect(cards()).toBe(1);
    await toggle(modelsFilter);
    expect(el(modelsFilter.root, '[aria-selected="true"]')?.textContent).toBe('German');
    await click(el(modelsFilter.root, '[role="option"]'));
    expect(cards()).toBe(2);
    expect(modelsFilter.chosen()).toBe('All Languages');
  });
});
