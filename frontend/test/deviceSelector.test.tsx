import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { MicrophoneSelector, OutputDeviceSelector } from '../src/components/sound/SoundSettings';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { click, render, type RenderedElement } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null, toast: { info: vi.fn(), success: vi.fn() } }));

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
let bridge: FakeBridge;
let shown: RenderedElement | undefined;

const MIC = 'alsa_input.pci-0000_00_1f.3.analog-stereo';
const SPEAKERS = 'alsa_output.pci-0000_00_1f.3.analog-stereo';
const DEVICES = {
  get_available_microphones: [{ index: '0', name: MIC, is_default: false, description: 'Built-in Audio Analog Stereo' }],
  get_available_output_devices: [{ index: '0', name: SPEAKERS, is_default: false, description: 'Built-in Audio Speakers' }],
};

beforeEach(() => {
  bridge = new FakeBridge().install();
  for (const [cmd, list] of Object.entries(DEVICES)) bridge.answers.set(cmd, { resolve: list });
  for (const cmd of ['set_selected_microphone', 'set_selected_output_device']) bridge.answers.set(cmd, { resolve: null });
});
afterEach(async () => {
  await shown?.unmount();
  shown = undefined;
});

describe('device lists', () => {
  it.each([
    ['microphone', <MicrophoneSelector />, 'selected_microphone', MIC, 'Built-in Audio Analog Stereo', 'set_selected_microphone'],
    ['output', <OutputDeviceSelector />, 'selected_output_device', SPEAKERS, 'Built-in Audio Speakers', 'set_selected_output_device'],
  ] as const)('the %s list shows the description a person reads and stores the server name', async (_kind, element, setting, name, description, command) => {
    useSettingsStore.setState({ settings: { [setting]: 'Default', audio_feedback: true } as never, isLoading: false, isUpdating: {} });
    await act(async () => {
      await useSettingsStore.getState().refreshAudioDevices();
      await useSettingsStore.getState().refreshOutputDevices();
    });
    shown = await render(element);
    await click(shown.container.querySelector(`[data-setting="${setting}"] .dropdown__button`));
    const labels = [...shown.container.querySelectorAll('[role="option"]')].map((o) => o.textContent);
    expect(labels).toContain(description);
    expect(shown.text()).not.toContain(name);
    const option = [...shown.container.querySelectorAll('[role="option"]')].find((o) => o.textContent === description);
    await click(option ?? null);
    await settle();
    expect(bridge.argsOf(command)).toEqual([{ deviceName: name }]);
    // A stored server name still picks its device, shown by its description.
    expect(shown.container.querySelector(`[data-setting="${setting}"] .dropdown__label`)?.textContent).toBe(description);
  });
});
