import { it } from 'vitest';
import { startPastOnboarding, openSection } from './mainSetup';
it('scratch', async () => {
  const app = await startPastOnboarding();
  await openSection(app, 'notetaker');
  await app.invoke('main', 'notetaker_save_settings', { settings: { ...(await app.invoke<object>('main', 'notetaker_get_settings')), consent_acknowledged: true } });
  const r = await app.invoke('main', 'notetaker_start', { title: null }).catch((e) => 'ERR ' + e);
  console.log('start:', JSON.stringify(r));
  await new Promise((r) => setTimeout(r, 3000));
  console.log('status:', JSON.stringify(await app.invoke('main', 'notetaker_status')));
  console.log('windows:', JSON.stringify(await app.windows()));
  console.log('body:', await app.eval('main', "return document.querySelector('[data-notetaker-page]')?.innerText.slice(0, 400);"));
  console.log(app.output.split('\n').filter((l) => /notetaker|meeting|capture|error/i.test(l)).slice(-30).join('\n'));
  await app.stop();
});
