import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageGuard } from '../src/main/PageGuard';
import { RenderGuard } from '../src/main/RenderGuard';
import { FakeBridge } from './fakeBridge';
import { click, render, type RenderedElement } from './renderElement';
import { flush } from './renderHook';

// The Home page is the first screen of the frame; here it throws while `homeFails` is set.
const state = vi.hoisted(() => ({ homeFails: false, homeMounts: 0 }));
vi.mock('../src/pages/home/HomePage', () => ({
  HomePage: () => {
    state.homeMounts++;
    if (state.homeFails) throw new Error('the home page broke');
    return <p data-home>home page</p>;
  },
}));
// The catalogue module asks the bridge for the language as it loads.
new FakeBridge().install();
const { App } = await import('../src/main/App');

let mounted: RenderedElement | undefined;
let logged: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  state.homeFails = false;
  state.homeMounts = 0;
  // React reports a caught render failure on the console as well; the guard logs it once more.
  logged = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  logged.mockRestore();
});

const q = (selector: string) => mounted!.container.querySelector<HTMLElement>(selector);
const reloadButton = () => q('[data-page-failed] button');

/** A child that throws while the shared flag says so. */
function Flaky({ fails }: { fails: { now: boolean } }) {
  if (fails.now) throw new Error('flaky child');
  return <p data-flaky>back again</p>;
}

describe('PageGuard', () => {
  it('shows a short error with Reload in place of a page that throws, and Reload mounts it afresh', async () => {
    const fails = { now: true };
    mounted = await render(
      <div>
        <nav data-beside>sidebar</nav>
        <PageGuard context="the test page">
          <Flaky fails={fails} />
        </PageGuard>
      </div>,
    );
    expect(q('[data-page-failed]')?.getAttribute('role')).toBe('alert');
    expect(q('[data-page-failed] p')?.textContent).toBe('This page ran into a problem.');
    expect(reloadButton()?.textContent).toBe('Reload');
    expect(q('[data-beside]')?.textContent).toBe('sidebar');
    expect(q('[data-flaky]')).toBeNull();
    expect(logged.mock.calls.some((call) => call[0] === 'Error rendering the test page:')).toBe(true);

    // Still failing: the notice stays.
    await click(reloadButton());
    expect(q('[data-page-failed]')).not.toBeNull();

    fails.now = false;
    await click(reloadButton());
    expect(q('[data-page-failed]')).toBeNull();
    expect(q('[data-flaky]')?.textContent).toBe('back again');
  });

  it('a guard without a fallback renders nothing after a failure', async () => {
    mounted = await render(
      <div>
        <RenderGuard context="a part">
          <Flaky fails={{ now: true }} />
        </RenderGuard>
        <p data-rest>rest</p>
      </div>,
    );
    expect(q('[data-rest]')?.textContent).toBe('rest');
    expect(mounted.text()).toBe('rest');
  });
});

describe('the main window', () => {
  beforeEach(() => {
    const bridge = new FakeBridge().install();
    bridge.answers.set('get_app_settings', { resolve: { onboarding_completed: true } });
  });

  it('keeps its frame when the active page throws, and Reload brings the page back', async () => {
    state.homeFails = true;
    mounted = await render(<App />);
    await flush();
    expect(q('[data-active-section="home"] [data-page-failed]')).not.toBeNull();
    expect(reloadButton()?.textContent).toBe('Reload');
    expect(q('.sidebar')).not.toBeNull();
    expect(q('.frame__header')).not.toBeNull();

    state.homeFails = false;
    const mountsBefore = state.homeMounts;
    await click(reloadButton());
    expect(state.homeMounts).toBeGreaterThan(mountsBefore);
    expect(q('[data-page-failed]')).toBeNull();
    expect(q('[data-active-section="home"] [data-home]')?.textContent).toBe('home page');
  });

  it('a page that failed comes back when its section is chosen again', async () => {
    state.homeFails = true;
    mounted = await render(<App />);
    await flush();
    expect(q('[data-page-failed]')).not.toBeNull();
    state.homeFails = false;
    await click(q('[data-section="about"]'));
    await click(q('[data-section="home"]'));
    expect(q('[data-page-failed]')).toBeNull();
    expect(q('[data-home]')?.textContent).toBe('home page');
  });
});
