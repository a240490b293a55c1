import { afterEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../src/i18n/runtime';
import { Dropdown } from '../src/components/settings/Dropdown';
import { ResetButton } from '../src/components/settings/ResetButton';
import { click, render, type RenderedElement } from './renderElement';

let shown: RenderedElement | undefined;
afterEach(async () => {
  await shown?.unmount();
  shown = undefined;
});

describe('setting controls', () => {
  it('a Dropdown without options shows "No options found"; opening calls onOpen once, closing does not', async () => {
    const onOpen = vi.fn();
    shown = await render(<Dropdown options={[]} selectedValue={null} onSelect={() => {}} onOpen={onOpen} />);
    const button = shown.container.querySelector('.dropdown__button');
    expect(shown.text()).toContain('Select an option...');
    await click(button);
    expect(shown.text()).toContain('No options found');
    await click(button);
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(shown.text()).not.toContain('No options found');
  });

  it('the placeholder of a Dropdown without a choice is in the interface language', async () => {
    await i18n.changeLanguage('de');
    try {
      shown = await render(<Dropdown options={[{ value: 'a', label: 'Alpha' }]} selectedValue={null} onSelect={() => {}} />);
      expect(shown.text()).toContain('Option auswählen...');
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('choosing an option selects it and closes; a disabled option cannot be chosen; a press outside closes', async () => {
    const onSelect = vi.fn();
    const options = [
      { value: 'a', label: 'Alpha' },
      { value: 'b', label: 'Beta', disabled: true },
    ];
    shown = await render(<Dropdown options={options} selectedValue="a" onSelect={onSelect} />);
    const button = shown.container.querySelector('.dropdown__button');
    await click(button);
    await click(shown.container.querySelectorAll('[role="option"]')[1]);
    expect(onSelect).not.toHaveBeenCalled();
    await click(shown.container.querySelectorAll('[role="option"]')[0]);
    expect(onSelect).toHaveBeenCalledWith('a');
    expect(shown.container.querySelector('[role="listbox"]')).toBeNull();
    await click(button);
    await click(document.body);
    expect(shown.container.querySelector('[role="listbox"]')).toBeNull();
  });

  it('a ResetButton at its default renders nothing at all', async () => {
    shown = await render(
      <div>
        <ResetButton atDefault onClick={() => {}} />
      </div>,
    );
    expect(shown.container.firstElementChild?.childNodes.length).toBe(0);
  });
});
