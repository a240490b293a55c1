import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import '../src/i18n';
import { TypingNote } from '../src/pages/advanced/TypingNote';
import { FakeBridge } from './fakeBridge';
import { render } from './renderElement';

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge().install();
});

describe('the paste setting note when the session cannot type', () => {
  it.each([
    ['typing works', 'ready', null],
    ['the simulator has not started yet', 'pending', null],
    ['the user declined the desktop dialog', 'declined', "was declined in your desktop's dialog"],
    ['the desktop offers no way to type', 'unavailable', 'does not let Orvak type into other applications'],
  ])('when %s', async (_name, status, text) => {
    bridge.answers.set('get_text_delivery_status', { resolve: status });
    const page = await render(<TypingNote />);
    await settle();
    const note = document.querySelector('[role="note"]');
    expect(note !== null).toBe(text !== null);
    if (text !== null) expect(note?.textContent).toContain(text);
    await page.unmount();
  });
});
