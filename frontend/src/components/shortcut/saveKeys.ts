// The commit and restore steps both recorders share: the store shows the new keys at once and
// puts the old ones back when the back end refuses them.
import { i18n } from '../../i18n';
import { errorText } from '../../lib/hooks';
import { showError } from '../../lib/toast';
import { useSettingsStore } from '../../stores/settings/settingsStore';

const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);

/** Sends the recorded keys; a refusal is shown and the previous keys are sent again. */
export async function commitKeys(id: string, keys: string, previous: string): Promise<void> {
  const store = useSettingsStore.getState();
  try {
    await store.updateBinding(id, keys);
  } catch (error) {
    showError(t('settings.general.shortcut.errors.set', { error: errorText(error) }));
    if (previous === '') return;
    try {
      await store.updateBinding(id, previous);
    } catch {
      showError(t('settings.general.shortcut.errors.reset'));
    }
  }
}

/** A recording ended without new keys: the previous keys are sent again. */
export async function restoreKeys(id: string, previous: string): Promise<void> {
  if (previous === '') return;
  try {
    await useSettingsStore.getState().updateBinding(id, previous);
  } catch {
    showError(t('settings.general.shortcut.errors.restore'));
  }
}

/** Whether the binding exists in the loaded record. */
export function hasBinding(id: string): boolean {
  return useSettingsStore.getState().settings?.bindings?.[id] !== undefined;
}

export function currentKeys(id: string): string {
  return useSettingsStore.getState().settings?.bindings?.[id]?.current_binding ?? '';
}

/** Runs a result-form command whose failure is only logged, under `what`. */
export async function logFailure(call: () => Promise<{ status: 'ok' } | { status: 'error'; error: string }>, what: string): Promise<void> {
  try {
    const answer = await call();
    if (answer.status === 'error') console.error(`${what}:`, answer.error);
  } catch (error) {
    console.error(`${what}:`, error);
  }
}
