// Back-end failures the user must see, as error toasts of the main window.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { listen } from '../lib/events';
import { showError, toast } from '../lib/toast';
import { platformName } from '../lib/transport';

interface RecordingError {
  error_type?: string;
  detail?: string | null;
}

interface ModelStateChange {
  event_type?: string;
  model_name?: string | null;
  error?: string | null;
}

export function recordingErrorToast(payload: RecordingError | null, t: TFunction): [string, string?] {
  switch (payload?.error_type) {
    case 'microphone_permission_denied': {
      const key = `errors.micPermissionDenied.${platformName() ?? ''}`;
      const text = t(key, { defaultValue: '' });
      return [t('errors.micPermissionDeniedTitle'), text || t('errors.micPermissionDenied.generic')];
    }
    case 'no_input_device':
      return [t('errors.noInputDeviceTitle'), t('errors.noInputDevice')];
    default:
      return [t('errors.recordingFailed', { error: payload?.detail || 'Unknown error' })];
  }
}

/** The back end's load error, less the "Failed to load model …:" lead-ins that each layer of it
 * put in front of the reason: the toast's title says that once. */
export function modelLoadFailureReason(error: string | null | undefined): string | undefined {
  let reason = (error ?? '').trim();
  const leadIn = /^failed to load model[^:]*:\s*/i;
  while (leadIn.test(reason)) reason = reason.replace(leadIn, '');
  return reason || undefined;
}

export function modelLoadFailedToast(payload: ModelStateChange, t: TFunction): [string, string?] {
  const model = payload.model_name || t('errors.modelLoadFailedUnknown');
  return [t('errors.modelLoadFailed', { model }), modelLoadFailureReason(payload.error)];
}

/** One sentence in the user's language, as the pill says it; the engine's own words only as the details. */
export function transcriptionFailedToast(payload: unknown, t: TFunction): [string, string?] {
  const detail = typeof payload === 'string' ? payload.trim() : '';
  return [t('overlay.transcriptionFailed'), detail ? t('errors.transcriptionFailedDetails', { detail }) : undefined];
}

interface SaveState {
  saved?: boolean;
  disk_full?: boolean;
  /** The room held back for the file takes the changes: they reach the disk when Orvak ends at the latest. */
  kept?: boolean;
}

/** One toast for the settings file: it stays while changes cannot be written, and gives way
 * to a short one once they are. */
export const SETTINGS_SAVE_TOAST = 'settings-save-state';

export interface SettingsSaveToast {
  kind: 'error' | 'success';
  title: string;
  description?: string;
  duration: number;
}

export function settingsSaveToast(payload: SaveState | null, t: TFunction): SettingsSaveToast {
  if (payload?.saved) return { kind: 'success', title: t('errors.settingsSavedAgain'), duration: 4000 };
  return {
    kind: 'error',
    title: t('errors.settingsNotSavedTitle'),
    // Only what will happen: changes the room held back cannot take are lost if Orvak ends first.
    description: payload?.disk_full
      ? t(payload.kept ? 'errors.settingsNotSavedDiskFull' : 'errors.settingsNotSavedDiskFullLost')
      : t('errors.settingsNotSaved'),
    duration: Infinity,
  };
}

function showSettingsSaveToast(payload: SaveState | null, t: TFunction): void {
  const shown = settingsSaveToast(payload, t);
  const options = { id: SETTINGS_SAVE_TOAST, duration: shown.duration, description: shown.description };
  if (shown.kind === 'success') toast.success(shown.title, options);
  else toast.error(shown.title, options);
}

export function useBackendToasts(): void {
  const { t, i18n } = useTranslation();
  useEffect(() => {
    const offs = [
      listen<RecordingError | null>('recording-error', (e) => showError(...recordingErrorToast(e.payload, t))),
      listen<unknown>('paste-error', () => showError(t('errors.pasteFailedTitle'), t('errors.pasteFailed'))),
      listen<unknown>('transcription-error', (e) => showError(...transcriptionFailedToast(e.payload, t))),
      listen<SaveState | null>('settings-save-state', (e) => showSettingsSaveToast(e.payload, t)),
      listen<ModelStateChange | null>('model-state-changed', (e) => {
        if (e.payload?.event_type !== 'loading_failed') return;
        showError(...modelLoadFailedToast(e.payload, t));
      }),
    ];
    return () => offs.forEach((off) => void off.then((unlisten) => unlisten()).catch(() => {}));
    // Renewed with the language so that the toasts speak it.
  }, [t, i18n.language]);
}
