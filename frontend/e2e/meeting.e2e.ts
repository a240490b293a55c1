// A meeting from the main window through the notetaker's windows, in the real application: the
// consent dialog on a fresh install, the recording strip, the live panel and the Zunth Bar
// (pause from the bar shows in the panel; a press on the bar that moves starts a window move,
// a short one toggles the panel), then Stop walks the panel to its note and "Open note" shows
// it in the main window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Orvak, waitFor, windowChecks } from './harness';
import { openSection, startPastOnboarding } from './mainSetup';
import { PrivatePulse } from './privatePulse';
import { recordCommands, sentCommands } from './sentCommands';
import { clickElement, windowOf, xdotool } from './x11';

const SUITE = 'meeting';
let app: Orvak;
let pulse: PrivatePulse;

const { inPage, until, shot, visible } = windowChecks(() => app, SUITE);

const barInfo = async () => (await app.windows()).find((w) => w.label === 'notetaker_widget')!;
const PRESS_COMMANDS = ['shell_window_start_dragging', 'notetaker_toggle_panel'];

beforeAll(async () => {
  pulse = await PrivatePulse.start();
  app = await startPastOnboarding(undefined, { PULSE_SERVER: pulse.server });
  await openSection(app, 'notetaker');
});
afterAll(async () => {
  await app?.stop();
  await pulse?.stop();
});

describe('a meeting', () => {
  let meetingId = '';

  it('"Start Notetaker" on a fresh install opens the consent dialog; ticking and confirming starts recording', async () => {
    await until('main', "return !!document.querySelector('[data-start-notetaker]');", 'the start button');
    await clickElement(app, 'main', 'Orvak', '[data-start-notetaker]');
    await until('main', "return !!document.querySelector('[data-consent-box]');", 'the consent dialog');
    expect(await inPage('main', "return document.querySelector('[data-consent-start]').disabled;")).toBe(true);
    await shot('main', 'consent-dialog');
    await clickElement(app, 'main', 'Orvak', '[data-consent-box]');
    await clickElement(app, 'main', 'Orvak', '[data-consent-start]');
    await until('main', "return !!document.querySelector('[data-recording-strip]') && !document.querySelector('[role=dialog]');", 'the recording strip');
    expect(await inPage('main', "return !!document.querySelector('[data-start-notetaker]');")).toBe(false);
    await until('main', "return /^\\d\\d:\\d\\d$/.test(document.querySelector('[data-elapsed]')?.textContent ?? '') && document.querySelector('[data-elapsed]').textContent !== '00:00';", 'the elapsed time');
    const settings = await app.invoke<{ consent_acknowledged: boolean }>('main', 'notetaker_get_settings');
    expect(settings.consent_acknowledged).toBe(true);
    meetingId = (await app.invoke<{ meeting_id: string }>('main', 'notetaker_status')).meeting_id;
    expect(meetingId).toBeTruthy();
    await shot('main', 'recording-strip');
  });

  it('the panel fills with live lines of both speakers', { timeout: 240_000 }, async () => {
    await waitFor(() => visible('notetaker_panel'), 'the live panel');
    await app.waitForPage('notetaker_panel');
    const transcriptHas = (who: string) => () =>
      inPage<boolean>('notetaker_panel', `return (document.querySelector('[data-transcript-box]')?.innerText ?? '').includes(${JSON.stringify(who)});`).catch(() => false);
    // The live transcript takes a pass every 30 seconds. The other side speaks only once our
    // line is in: the stand-in engine gives both the same text, and a microphone line right
    // next to the same words from the other side counts as their echo.
    pulse.sayIntoMicrophone('Hello everyone, thanks for joining the planning call today.');
    await waitFor(transcriptHas('You'), 'the line of You', 90_000);
    pulse.playIntoOutput('Thanks, the mockups are ready and we can ship them this week.');
    await waitFor(transcriptHas('Them'), 'the line of Them', 90_000);
    await shot('notetaker_panel', 'panel-lines');
  });

  it('the panel and the bar follow the recording; Pause in the bar shows "Paused" in the panel', async () => {
    await waitFor(() => visible('notetaker_widget'), 'the Zunth Bar');
    await waitFor(() => visible('notetaker_panel'), 'the live panel');
    await app.waitForPage('notetaker_panel');
    await app.waitForPage('notetaker_widget');
    await until('notetaker_panel', "return document.querySelector('[data-status-word]')?.textContent === 'Live';", 'the panel live');
    // On a side edge the parts of the time are stacked, one per line.
    await until('notetaker_widget', `const clock = document.querySelector('[data-bar-clock]');
      const text = clock.children.length ? Array.from(clock.children).map((c) => c.textContent).join(':') : clock.textContent;
      return /^\\d\\d:\\d\\d$/.test(text) && text !== '00:00';`, 'the bar time');
    await shot('notetaker_panel', 'panel-live');
    await shot('notetaker_widget', 'bar-collapsed');
    // The pointer over the bar: the back end's hover watch widens it.
    const collapsed = await barInfo();
    const bar = await windowOf(app, 'notetaker_widget');
    xdotool('mousemove', '--window', bar, String(Math.floor(collapsed.width / 2)), '10');
    await until('notetaker_widget', "return document.querySelector('.nt-bar')?.dataset.barShape.endsWith('-expanded');", 'the wide bar');
    await shot('notetaker_widget', 'bar-expanded');
    await inPage('notetaker_widget', "document.querySelector('button[aria-label=\"Pause\"]').click();");
    await until('notetaker_panel', "return document.querySelector('[data-status-word]')?.textContent === 'Paused';", 'the panel paused');
    await until('notetaker_widget', "return !!document.querySelector('[data-paused]') && !!document.querySelector('button[aria-label=\"Resume\"]');", 'the bar paused');
    await shot('notetaker_panel', 'panel-paused');
    await inPage('notetaker_widget', "document.querySelector('button[aria-label=\"Resume\"]').click();");
    await until('notetaker_panel', "return document.querySelector('[data-status-word]')?.textContent === 'Live';", 'the panel live again');
  });

  it('a press on the bar that moves more than 4 px asks the shell to move the bar, and leaves the panel as it is', async () => {
    await recordCommands(app, 'notetaker_widget');
    const before = await barInfo();
    const bar = await windowOf(app, 'notetaker_widget');
    // At the start of the bar, on the meter, away from its buttons; the button stays down
    // until the move has taken the pointer (Xvfb has no window manager, so GTK moves the
    // window itself under a pointer grab, which a release ends).
    xdotool('mousemove', '--window', bar, '8', '8');
    xdotool('mousedown', '1');
    try {
      for (let step = 0; step < 4; step++) xdotool('mousemove_relative', '--', '0', '2');
      await waitFor(async () => (await sentCommands(app, 'notetaker_widget')).includes('shell_window_start_dragging'), 'the window move asked for');
      // Away from the edge while held: the window follows the pointer.
      let away = 0;
      await waitFor(async () => {
        if (away < 40) {
          xdotool('mousemove_relative', '--', '-4', '0');
          away += 4;
        }
        return (await barInfo()).x < before.x;
      }, 'the bar following the pointer');
    } finally {
      xdotool('mouseup', '1');
    }
    // Let go, it settles back on its edge.
    await waitFor(async () => (await barInfo()).x === before.x, 'the bar back on its edge');
    await shot('notetaker_widget', 'bar-after-drag');
    expect(await sentCommands(app, 'notetaker_widget', PRESS_COMMANDS)).toEqual(['shell_window_start_dragging']);
    expect(await visible('notetaker_panel')).toBe(true);
  });

  it('a press on the bar that moves less than 4 px toggles the panel', async () => {
    const bar = await windowOf(app, 'notetaker_widget');
    // At the start of the bar, on the meter, away from its buttons.
    const press = (dx: number) => {
      xdotool('mousemove', '--window', bar, '8', '8');
      xdotool('mousedown', '1');
      xdotool('mousemove', '--window', bar, String(8 + dx), String(8 + dx));
      xdotool('mouseup', '1');
    };
    press(2);
    await waitFor(async () => !(await visible('notetaker_panel')), 'the panel hidden by a short press');
    // The moved press before it toggled nothing: its window move is the only other press command.
    expect(await sentCommands(app, 'notetaker_widget', PRESS_COMMANDS)).toEqual(['shell_window_start_dragging', 'notetaker_toggle_panel']);
    await app.invoke('main', 'notetaker_show_panel');
    await waitFor(() => visible('notetaker_panel'), 'the panel back');
  });

  it('Stop walks the panel through its steps to "Open note", which opens the note in the main window', async () => {
    await clickElement(app, 'main', 'Orvak', '[data-strip-stop]');
    await until('notetaker_panel', "return document.querySelector('.nt-panel')?.dataset.phase !== 'recording';", 'the steps');
    await until('notetaker_panel', "return document.querySelector('.nt-panel')?.dataset.phase === 'done' && !!document.querySelector('[data-open-note]');", 'the note ready');
    const steps = await inPage<string[]>('notetaker_panel', "return Array.from(document.querySelectorAll('[data-step]')).map((s) => s.dataset.step + ':' + s.dataset.state);");
    expect(steps[0]).toBe('saving:done');
    expect(steps[steps.length - 1]).toBe('done:done');
    await shot('notetaker_panel', 'panel-done');
    await until('main', "return !document.querySelector('[data-recording-strip]') && !!document.querySelector('[data-start-notetaker]');", 'the page idle');
    await inPage('notetaker_panel', "document.querySelector('[data-open-note]').click();");
    await until('main', `return document.querySelector('.note-detail')?.dataset.noteDetail === ${JSON.stringify(meetingId)};`, 'the note in the main window');
    await waitFor(async () => !(await visible('notetaker_panel')), 'the panel hidden after opening');
    await shot('main', 'note-opened');
  });
});
