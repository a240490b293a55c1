import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cx, nameHue, NtAvatarStack, NtDialog, NtMenu, NtMenuItem, NtSwitch, NtTabs, placeMenu } from '../src/notetaker/kit';
import { initials } from '../src/lib/format';
import { mouse, nextFrame, press } from './interaction';
import { click, render, type RenderedElement } from './renderElement';

let mounted: RenderedElement | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  document.body.innerHTML = '';
});

const mount = async (element: Parameters<typeof render>[0]) => (mounted = await render(element));
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T & HTMLElement>(selector)!;
const $$ = (selector: string) => Array.from(document.querySelectorAll<HTMLElement>(selector));

describe('helpers', () => {
  it('cx keeps the names that are not empty or false', () => {
    expect(cx('a', '', false, null, undefined, 'b')).toBe('a b');
  });

  it.each([
    ['', 18],
    ['Ann', nameHue('Ann')],
  ])('nameHue(%j) is %i and stable', (name, hue) => {
    expect(nameHue(name)).toBe(hue);
    expect([18, 212, 148, 268, 336, 42, 186]).toContain(nameHue(name));
  });

  it('nameHue wraps as a signed 32-bit integer over code points', () => {
    // A long text overflows 32 bits many times; the result must still be one of the seven.
    const long = 'Ωmega 😀 '.repeat(50);
    let n = 0;
    for (const ch of long) n = (Math.imul(n, 31) + ch.codePointAt(0)!) | 0;
    expect(nameHue(long)).toBe([18, 212, 148, 268, 336, 42, 186][Math.abs(n) % 7]);
  });
});

describe('NtTabs', () => {
  function Tabs() {
    const [value, setValue] = useState('c');
    return <NtTabs label="Views" value={value} onChange={setValue} items={[{ key: 'a', label: 'A' }, { key: 'b', label: 'B', count: 2 }, { key: 'c', label: 'C' }]} />;
  }
  const selected = () => $$('[role="tab"]').find((tab) => tab.getAttribute('aria-selected') === 'true')!;

  it('wraps both ways and the focus follows the selection', async () => {
    await mount(<Tabs />);
    expect(selected().textContent).toBe('C');
    expect($$('[role="tab"]').map((tab) => tab.tabIndex)).toEqual([-1, -1, 0]);
    await press(selected(), 'ArrowRight');
    expect(selected().textContent).toBe('A');
    expect(document.activeElement).toBe(selected());
    await press(selected(), 'ArrowLeft');
    expect(selected().textContent).toBe('C');
    expect(document.activeElement).toBe(selected());
  });
});

describe('NtAvatarStack', () => {
  const names = ['Ann Lee', 'Bo Park', 'Cy Dale', 'Di Fox', 'Ed Gray'];
  it.each([
    [24, ['AL', 'BP', 'CD']],
    [20, ['A', 'B', 'C']],
  ])('five names at size %i draw three avatars and "+2"', async (size, labels) => {
    await mount(<NtAvatarStack names={names} initials={initials} size={size} />);
    expect($$('.nt-avatar').map((a) => a.textContent)).toEqual(labels);
    expect($('.nt-avatar-more').textContent).toBe('+2');
  });

  it('draws nothing for no names', async () => {
    const { container } = await mount(<NtAvatarStack names={[]} initials={initials} />);
    expect(container.innerHTML).toBe('');
  });
});

describe('NtSwitch', () => {
  it.each([
    [false, [true]],
    [true, []],
  ])('disabled=%s: a click calls onChange with %j', async (disabled, calls) => {
    const onChange = vi.fn();
    await mount(<NtSwitch checked={false} disabled={disabled} label="Switch" onChange={onChange} />);
    $('[role="switch"]').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(onChange.mock.calls.map((c) => c[0])).toEqual(calls);
  });
});

describe('NtMenu placement', () => {
  const view = { width: 800, height: 600 };
  const menu = { width: 200, height: 150 };
  it.each([
    ['under the anchor', { left: 100, top: 100, right: 140, bottom: 130 }, 'start', { left: 100, top: 134 }],
    ['aligned to the end', { left: 100, top: 100, right: 340, bottom: 130 }, 'end', { left: 140, top: 134 }],
    ['pulled in from the right edge', { left: 760, top: 100, right: 790, bottom: 130 }, 'start', { left: 592, top: 134 }],
    ['kept off the left edge', { left: 2, top: 100, right: 40, bottom: 130 }, 'end', { left: 8, top: 134 }],
    ['above the anchor near the bottom', { left: 100, top: 500, right: 140, bottom: 530 }, 'start', { left: 100, top: 346 }],
    ['never above 8 px from the top', { left: 100, top: 120, right: 140, bottom: 500 }, 'start', { left: 100, top: 8 }],
  ] as const)('%s', (_, anchor, align, expected) => {
    expect(placeMenu(anchor, menu, view, align)).toEqual(expected);
  });
});

describe('NtMenu', () => {
  function Menu({ onClose }: { onClose: () => void }) {
    const [anchor, setAnchor] = useState<HTMLButtonElement | null>(null);
    return (
      <>
        <button ref={setAnchor} id="anchor">
          open
        </button>
        <button id="outside">outside</button>
        <NtMenu open anchor={anchor} onClose={onClose} label="Actions">
          <NtMenuItem>One</NtMenuItem>
          <NtMenuItem disabled>Two</NtMenuItem>
          <NtMenuItem kind="check" checked>
            Three
          </NtMenuItem>
        </NtMenu>
      </>
    );
  }

  it('a press on its anchor does not close it; a press outside and Escape do', async () => {
    const onClose = vi.fn();
    await mount(<Menu onClose={onClose} />);
    await mouse('mousedown', $('#anchor'));
    await mouse('mousedown', $('[role="menu"]'));
    expect(onClose).not.toHaveBeenCalled();
    await mouse('mousedown', $('#outside'));
    expect(onClose).toHaveBeenCalledTimes(1);
    const escape = await press(document.activeElement ?? document.body, 'Escape');
    expect(escape.defaultPrevented).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('focuses the first item and moves over enabled items with the arrows, wrapping', async () => {
    await mount(<Menu onClose={() => {}} />);
    const items = $$('[role="menuitem"],[role="menuitemcheckbox"]');
    expect(document.activeElement).toBe(items[0]);
    await press(items[0], 'ArrowDown');
    expect(document.activeElement).toBe(items[2]);
    await press(items[2], 'ArrowDown');
    expect(document.activeElement).toBe(items[0]);
    await press(items[0], 'ArrowUp');
    expect(document.activeElement).toBe(items[2]);
    expect(items[2].getAttribute('aria-checked')).toBe('true');
  });
});

describe('NtDialog', () => {
  function WithOpener() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button id="open-button" onClick={() => setOpen(true)}>
          open
        </button>
        <NtDialog open={open} onClose={() => setOpen(false)} title="Title" closeLabel="Close" footer={<button id="last">OK</button>}>
          <input id="first" />
        </NtDialog>
      </>
    );
  }
  const open = async () => {
    await mount(<WithOpener />);
    $('#open-button').focus();
    await click($('#open-button'));
    await nextFrame();
  };

  it('takes the focus, wraps Tab both ways, and closes with Escape back to the opener', async () => {
    await open();
    expect(document.activeElement).toBe($('[role="dialog"]'));
    expect(document.body.style.overflow).toBe('hidden');
    // The close button comes last in the document.
    const close = $('[aria-label="Close"]');
    close.focus();
    const forward = await press(close, 'Tab');
    expect(forward.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe($('#first'));
    await press($('#first'), 'Tab', { shiftKey: true });
    expect(document.activeElement).toBe(close);
    await press(document.activeElement!, 'Escape');
    expect($('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe($('#open-button'));
    expect(document.body.style.overflow).toBe('');
  });

  it('Tab passes over controls in a part hidden from assistive technology', async () => {
    await mount(
      <NtDialog open onClose={() => {}} title="Title" closeLabel="Close">
        <div aria-hidden="true">
          <button id="decor">decor</button>
        </div>
        <input id="first" />
      </NtDialog>,
    );
    await nextFrame();
    const close = $('[aria-label="Close"]');
    close.focus();
    await press(close, 'Tab');
    expect(document.activeElement).toBe($('#first'));
    $('#first').focus();
    await press($('#first'), 'Tab', { shiftKey: true });
    expect(document.activeElement).toBe(close);
  });

  it('closes on a press that begins on the scrim, not on one that begins inside', async () => {
    await open();
    await mouse('mousedown', $('#first'));
    await mouse('mouseup', $('.nt-dialog-scrim'));
    expect($('[role="dialog"]')).not.toBeNull();
    await mouse('mousedown', $('.nt-dialog-scrim'));
    expect($('[role="dialog"]')).toBeNull();
  });
});
