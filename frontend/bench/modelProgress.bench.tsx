// @vitest-environment happy-dom
// By hand (see pages.bench.ts for the command): a model card fed by the model store while
// progress events arrive ten times a second for ten seconds of page clock; counts how often
// the speed text changes (target: at most twice a second) and how long each event's store
// update and redraw take.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { it } from 'vitest';
import '../src/i18n/runtime';
import { ModelCard } from '../src/components/model-card/ModelCard';
import type { ModelInfo } from '../src/lib/commands';
import { createModelStore } from '../src/stores/models/modelStore';
import { FakeBridge } from '../test/fakeBridge';
import { model } from '../test/models';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it('speed text redraws at 10 progress events per second', async () => {
  const bridge = new FakeBridge().install();
  const info: ModelInfo = model('m', { size_mb: 100 });
  bridge.answers.set('get_available_models', { resolve: [info] });
  bridge.answers.set('get_current_model', { resolve: '' });
  bridge.answers.set('download_model', { resolve: null });
  let clock = 0;
  const store = createModelStore({ now: () => clock });
  await store.getState().initialize();
  await store.getState().downloadModel('m');
  const Card = () => {
    const progress = store((s) => s.downloadProgress.m);
    const speed = store((s) => s.downloadStats.m?.speed);
    return <ModelCard model={info} status="downloading" downloadProgress={progress?.percentage} downloadSpeed={speed} />;
  };
  const container = document.createElement('div');
  const root = createRoot(container);
  await act(async () => root.render(<Card />));
  const speedText = () => container.querySelector('.model-card__speed')?.textContent ?? '';
  const seconds = 10;
  let changes = 0;
  let last = speedText();
  const started = performance.now();
  for (let i = 1; i <= seconds * 10; i++) {
    clock = i * 100;
    const downloaded = i * 100 * 1024 * (1 + (i % 7) / 10);
    await act(async () => bridge.fire('model-download-progress', { model_id: 'm', downloaded, total: 100 << 20, percentage: i }));
    if (speedText() !== last) {
      changes += 1;
      last = speedText();
    }
  }
  const perEvent = (performance.now() - started) / (seconds * 10);
  console.log(`speed text changed ${changes} times in ${seconds} s (${(changes / seconds).toFixed(1)}/s, target at most 2/s); ${perEvent.toFixed(2)} ms per event (store update and redraw)`);
  await act(async () => root.unmount());
});
