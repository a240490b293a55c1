// The Snippets and AI pages in the real main window: a snippet saved, edited and deleted, a
// save the back end refuses keeping the editor; the AI provider pointed at a chat-completions
// stub on 127.0.0.1, its models listed and chosen, clean-up available once configured, and a
// prompt created, updated and deleted.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ChatStub, STUB_MODELS } from './chatStub';
import { Orvak, screenshotPath, waitFor } from './harness';
import { openSection, startPastOnboarding } from './mainSetup';

const SUITE = 'settings-pages';
// A stored snippet the back end would refuse now: every list that still holds it is refused.
const OVERSIZED = { trigger: 'oversized', expansion: 'x'.repeat(4001) };

let app: Orvak;
let stub: ChatStub;

const inMain = <T>(body: string) => app.eval<T>('main', body);
const until = (body: string, what: string) => waitFor(() => inMain<boolean>(body).catch(() => false), what);
const shot = (check: string) => app.snapshot('main', screenshotPath(SUITE, check));
const settings = () => app.invoke<Record<string, any>>('main', 'get_app_settings');

// Page helpers: React reads a field's value through its input event; commits happen on focusout.
const PAGE_HELPERS = `
  window.__type = (el, value) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  };
  window.__leave = (el) => el.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  window.__button = (text, root = document) => Array.from(root.querySelectorAll('button')).find((b) => b.textContent.trim() === text);
`;
const helpers = () => inMain(PAGE_HELPERS);
async function typeInto(selector: string, value: string): Promise<void> {
  const field = `document.querySelector(${JSON.stringify(selector)})`;
  await until(`return !!${field} && !${field}.disabled;`, `the field ${selector}`);
  await inMain(`window.__type(${field}, ${JSON.stringify(value)});`);
}
/** Presses a button by its text once it is there and enabled (controls wait while an update runs). */
async function pressButton(text: string): Promise<void> {
  const button = `window.__button(${JSON.stringify(text)})`;
  await until(`return !!${button} && !${button}.disabled;`, `the button ${text}`);
  await inMain(`${button}.click();`);
}

beforeAll(async () => {
  stub = await ChatStub.start();
  app = await startPastOnboarding((dataDir) =>
    writeFileSync(join(dataDir, 'settings_store.json'), JSON.stringify({ settings: { snippets: [OVERSIZED] } })),
  );
});

afterAll(async () => {
  await app?.stop();
  await stub?.stop();
});

describe('Snippets', () => {
  it('a refused save keeps the editor with its text and shows why', async () => {
    await openSection(app, 'snippets');
    await helpers();
    await until(`return !!document.querySelector('[data-trigger="oversized"]');`, 'the stored snippet');
    await pressButton('Add new');
    await typeInto('.snippet-editor input', 'my site');
    await typeInto('.snippet-editor textarea', 'https://example.com');
    await pressButton('Save');
    await until("return document.body.innerText.includes('Snippet text is limited to 4000 characters');", 'the refusal toast');
    await until(`return !document.querySelector('.snippet-editor textarea').disabled;`, 'the update over');
    expect(await inMain('return document.querySelector(".snippet-editor textarea").value;')).toBe('https://example.com');
    expect(await inMain('return document.querySelector(".snippet-editor input").value;')).toBe('my site');
    expect((await settings()).snippets).toEqual([OVERSIZED]);
    await shot('snippet-refused');
    await pressButton('Cancel');
  });

  it('saves, edits and deletes a snippet', async () => {
    await inMain(`document.querySelector('[aria-label="Delete oversized"]').click();`);
    await until("return document.body.innerText.includes('No snippets yet');", 'the empty list');
    await pressButton('Add new');
    await typeInto('.snippet-editor input', '  My   site ');
    await typeInto('.snippet-editor textarea', 'https://example.com');
    await pressButton('Save');
    await until(`return !document.querySelector('.snippet-editor') && !!document.querySelector('[data-trigger="My site"]');`, 'the saved row');
    expect((await settings()).snippets).toEqual([{ trigger: 'My site', expansion: 'https://example.com' }]);
    await shot('snippet-saved');

    await inMain(`document.querySelector('[aria-label="Edit My site"]').click();`);
    await typeInto('.snippet-editor textarea', 'https://example.org\nsecond line');
    await pressButton('Save');
    await until(`return !document.querySelector('.snippet-editor');`, 'the editor closed');
    await waitFor(async () => (await settings()).snippets?.[0]?.expansion === 'https://example.org\nsecond line', 'the edited snippet');
    await shot('snippet-edited');

    await inMain(`document.querySelector('[aria-label="Delete My site"]').click();`);
    await until("return document.body.innerText.includes('No snippets yet');", 'the empty list again');
    expect((await settings()).snippets).toEqual([]);
  });
});

describe('AI', () => {
  const NEEDS_PROMPT = 'Choose a prompt below. Until then, dictations are pasted without clean-up.';
  const cleanupSwitch = `document.querySelector('[role="switch"][aria-label="Clean up dictation with AI"]')`;

  it('without a key both uses are off and need a key', async () => {
    await openSection(app, 'postprocessing');
    await helpers();
    await until(`return !!${cleanupSwitch};`, 'the AI page');
    expect(await inMain(`return ${cleanupSwitch}.disabled;`)).toBe(true);
    expect(await inMain(`return document.querySelectorAll('.nt-row__description').length;`)).toBeGreaterThan(0);
    expect(await inMain(`return document.body.innerText.split('Add a key first.').length - 1;`)).toBe(2);
    expect(await inMain(`return document.querySelector('.ai-field--key').type;`)).toBe('password');
    await shot('ai-no-key');
  });

  it('the custom provider at the stub lists its models, and clean-up becomes available', async () => {
    await typeInto('.ai-field--provider select', 'custom');
    await until(`return !!document.querySelector('.ai-field--url');`, 'the base URL row');
    await waitFor(async () => (await settings()).post_process_provider_id === 'custom', 'the stored provider');
    await typeInto('.ai-field--url', stub.url);
    await inMain("window.__leave(document.querySelector('.ai-field--url'));");
    await waitFor(async () => (await settings()).post_process_providers.find((p: any) => p.id === 'custom')?.base_url === stub.url, 'the stored URL');
    await until(`return !${cleanupSwitch}.disabled;`, 'clean-up available');

    await inMain(`document.querySelector('.ai-refresh').click();`);
    await waitFor(() => stub.requests.some((r) => r.path === '/v1/models'), 'the model list request');
    await until(`return !document.querySelector('.ai-refresh').disabled;`, 'the fetch over');
    await inMain(`const input = document.getElementById('ai-model-select'); input.focus();
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));`);
    await until(`return document.querySelectorAll('.ai-model-select__option').length > 0;`, 'the model menu');
    const listed = await inMain<string[]>(`return Array.from(document.querySelectorAll('.ai-model-select__option')).map((o) => o.textContent);`);
    expect(listed).toEqual(STUB_MODELS);
    await shot('ai-stub-models');
    await inMain(`Array.from(document.querySelectorAll('.ai-model-select__option')).find((o) => o.textContent === 'stub-large').click();`);
    await waitFor(async () => (await settings()).post_process_models?.custom === 'stub-large', 'the stored model');
    // The model's save ends with a reload of the settings; a reload still under way would
    // bring back the switch's old value after it is pressed.
    await until(
      "return document.querySelector('.ai-model-select__single-value, .ai-model-select__control')?.textContent.includes('stub-large') && !document.querySelector('.ai-model-select--is-disabled');",
      'the model shown',
    );
    await waitFor(async () => (await inMain<boolean>("return !!document.querySelector('.ai-model-select') && !document.querySelector('.ai-model-select__control--is-disabled');")), 'the model saved');

    await inMain(`${cleanupSwitch}.click();`);
    await waitFor(async () => (await settings()).post_process_enabled === true, 'clean-up on');
    await until(`return document.body.innerText.includes('Selected Prompt');`, 'the prompt group');
    // No prompt is chosen yet: the switch says that clean-up waits for one.
    await until(`return document.body.innerText.includes(${JSON.stringify(NEEDS_PROMPT)});`, 'the note that a prompt is missing');
    await shot('ai-cleanup-on');
  });

  it('creates, updates and deletes a prompt', async () => {
    const before = (await settings()).post_process_prompts.length as number;
    await pressButton('Create New Prompt');
    await typeInto('.ai-prompt__name', 'Bullet points');
    await typeInto('.ai-prompt__text', 'Make bullet points of: ${output}');
    await pressButton('Create Prompt');
    await waitFor(async () => (await settings()).post_process_prompts.length === before + 1, 'the new prompt');
    const created = (await settings()).post_process_prompts.find((p: any) => p.name === 'Bullet points');
    await waitFor(async () => (await settings()).post_process_selected_prompt_id === created.id, 'the new prompt selected');
    await until(`return !!window.__button('Update Prompt');`, 'edit mode');
    await until(`return !document.body.innerText.includes(${JSON.stringify(NEEDS_PROMPT)});`, 'the note gone with a prompt chosen');
    expect(await inMain(`return window.__button('Update Prompt').disabled;`)).toBe(true);
    await typeInto('.ai-prompt__text', 'Make short bullet points of: ${output}');
    await pressButton('Update Prompt');
    await waitFor(
      async () => (await settings()).post_process_prompts.find((p: any) => p.id === created.id)?.prompt === 'Make short bullet points of: ${output}',
      'the updated prompt',
    );
    await shot('ai-prompt-updated');
    await pressButton('Delete Prompt');
    await waitFor(async () => !(await settings()).post_process_prompts.some((p: any) => p.id === created.id), 'the prompt deleted');
    expect((await settings()).post_process_prompts.length).toBe(before);
  });
});
