// Takes the user to the main window's AI section from any window.
import { commands } from '../../lib/commands';
import { emit } from '../../lib/events';

export async function openAiSettings(): Promise<void> {
  await emit('orvak-open-section', 'postprocessing').catch(() => {});
  await commands.showMainWindowCommand().catch(() => {});
}
