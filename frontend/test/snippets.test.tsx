import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { showError } from '../src/lib/toast';
import { SnippetsPage } from '../src/pages/snippets/SnippetsPage';
import { checkEditor, listWithout, savedList, type SnippetEditor } from '../src/pages/snippets/snippetRules';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { click, render, type RenderedElement } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null }));

const s = (trigger: string, expansion = `${trigger} text`) => ({ trigger, expansion });
const STORED = [s('my site'), s('My LinkedIn'), s('email')];
const editor = (original: string | null, trigger: string, expansion = 'x'): SnippetEditor => ({ original, trigger, expansion });

describe('editor checks', () => {
  it.each([
    ['a new trigger is normalised', editor(null, '  My   new \t phrase '), false, { trigger: 'My new phrase', canSave: true, message: null }],
    ['a new trigger matching a stored one in another case replaces it', editor(null, 'my linkedin'), false,
      { canSave: true, message: { key: 'snippets.replaces', trigger: 'my linkedin' } }],
    ['renaming onto another snippet replaces it', editor('my site', 'EMAIL'), false, { canSave: true, message: { key: 'snippets.replaces', trigger: 'EMAIL' } }],
    ['changing only the case of the edited trigger does not', editor('my site', 'My Site'), false, { canSave: true, message: null }],
    ['80 characters may be saved', editor(null, 'a'.repeat(80)), false, { canSave: true, message: null }],
    ['81 may not', editor(null, 'a'.repeat(81)), false, { canSave: false, message: { key: 'snippets.triggerTooLong', max: 80 } }],
    ['80 counted in characters, not UTF-16 units', editor(null, '😀'.repeat(80)), false, { canSave: true, message: null }],
    ['an expansion of 4000 may be saved', editor(null, 'p', 'e'.repeat(4000)), false, { canSave: true, message: null }],
    ['4001 may not', editor(null, 'p', 'e'.repeat(4001)), false, { canSave: false, message: { key: 'snippets.expansionTooLong', max: 4000 } }],
    ['a too-long trigger is told before a replacement', editor(null, `email${' x'.repeat(40)}`), false,
      { canSave: false, message: { key: 'snippets.triggerTooLong', max: 80 } }],
    ['an expansion of blanks and line breaks cannot be saved', editor(null, 'p', ' \n\t\n '), false, { canSave: false, message: null }],
    ['an empty trigger cannot be saved', editor(null, '   ', 'text'), false, { canSave: false, message: null }],
    ['nothing is saved while an update runs', editor(null, 'p', 'text'), true, { canSave: false, message: null }],
  ] as const)('%s', (_, open, updating, expected) => {
    expect(checkEditor(open, STORED, updating)).toMatchObject(expected);
  });

  it('trims the expansion but keeps its inner line breaks', () => {
    expect(checkEditor(editor(null, 'p', '  line one\nline two \n'), STORED, false).expansion).toBe('line one\nline two');
  });
});

describe('saved lists', () => {
  it.each([
    ['a new snippet goes to the end', null, s('new'), [s('my site'), s('My LinkedIn'), s('email'), s('new')]],
    ['a new snippet with a stored trigger drops the old one and goes to the end', null, s('my linkedin', 'new link'),
      [s('my site'), s('email'), s('my linkedin', 'new link')]],
    ['an edit keeps its place', 'my site', s('my site', 'changed'), [s('my site', 'changed'), s('My LinkedIn'), s('email')]],
    ['renaming onto another snippet drops that one and keeps the place', 'my site', s('email', 'mine'), [s('email', 'mine'), s('My LinkedIn')]],
    ['a case-only rename keeps the place', 'email', s('Email', 'same'), [s('my site'), s('My LinkedIn'), s('Email', 'same')]],
  ] as const)('%s', (_, original, snippet, expected) => {
    expect(savedList(STORED, original, snippet)).toEqual(expected);
  });

  it('a delete drops the snippet whatever the case', () => {
    expect(listWithout(STORED, 'MY LINKEDIN')).toEqual([s('my site'), s('email')]);
  });
});

describe('Snippets page', () => {
  let bridge: FakeBridge;
  let page: RenderedElement | undefined;

  beforeEach(async () => {
    bridge = new FakeBridge().install();
    bridge.answers.set('get_app_settings', { resolve: { snippets: [s('my site')] } });
    useSettingsStore.setState({ settings: null, isLoading: false, isUpdating: {} });
    await useSettingsStore.getState().refreshSettings();
    vi.mocked(showError).mockClear();
  });
  afterEach(async () => {
    await page?.unmount();
    page = undefined;
  });

  const type = async (element: HTMLInputElement | HTMLTextAreaElement, value: string) => {
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value')!.set!;
      setter.call(element, value);
      element.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };
  const button = (text: string) => Array.from(document.querySelectorAll('button')).find((b) => b.textContent === text)!;
  const openNew = async (trigger: string, expansion: string) => {
    page = await render(<SnippetsPage />);
    await click(button('Add new'));
    await type(document.querySelector<HTMLInputElement>('.snippet-editor input')!, trigger);
    await type(document.querySelector<HTMLTextAreaElement>('.snippet-editor textarea')!, expansion);
  };

  it('a refused save keeps the editor open with its text and shows the error', async () => {
    bridge.answers.set('update_snippets', { reject: 'Snippet text is limited to 4000 characters' });
    const long = 'https://example.com/'.padEnd(3999, 'x');
    await openNew('my profile', long);
    await click(button('Save'));
    await act(async () => {});
    expect(bridge.argsOf('update_snippets')).toEqual([{ snippets: [s('my site'), s('my profile', long)] }]);
    expect(showError).toHaveBeenCalledWith('Snippet text is limited to 4000 characters');
    expect(document.querySelector<HTMLTextAreaElement>('.snippet-editor textarea')!.value).toBe(long);
    expect(useSettingsStore.getState().settings?.snippets).toEqual([s('my site')]);
  });

  it('a stored save closes the editor', async () => {
    bridge.answers.set('update_snippets', { resolve: null });
    await openNew('  my   profile ', 'link');
    await click(button('Save'));
    await act(async () => {});
    expect(document.querySelector('.snippet-editor')).toBeNull();
    expect(useSettingsStore.getState().settings?.snippets).toEqual([s('my site'), s('my profile', 'link')]);
  });
});
