import { beforeEach, describe, expect, it } from 'vitest';
import '../src/i18n';
import { Sidebar } from '../src/main/Sidebar';
import { FakeBridge } from './fakeBridge';
import { click, render } from './renderElement';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge.answers.set('quit_application', { resolve: null });
});

describe('the sidebar', () => {
  it('has a Quit of its own that quits as the tray menu does', async () => {
    const page = await render(<Sidebar active="home" debugMode={false} onSelect={() => {}} />);
    const quit = page.container.querySelector('[data-action="quit"]');
    expect(quit?.getAttribute('aria-label')).toBe('Quit');
    await click(quit);
    expect(bridge.argsOf('quit_application')).toHaveLength(1);
    await page.unmount();
  });
});
