// Back-end failures the user must see, as error toasts of the main window.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { listen } from '../lib/events';
import { showError } from '../lib/toast';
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

export function useBackendToasts(): void {
  const { t, i18n } = useTranslation();
  useEffect(() => {
    const offs = [
      listen<RecordingError | null>('recording-error', (e) => showError(...recordingErrorToast(e.payload, t))),
      listen<unknown>('paste-error', () => showError(t('errors.pasteFailedTitle'), t('errors.pasteFailed'))),
      listen<unknown>('transcription-error', (e) =>
        showError(t('errors.transcriptionFailedTitle'), typeof e.payload === 'string' ? e.payload : String(e.payload ?? '')),
      ),
      listen<ModelStateChange | null>('model-state-changed', (e) => {
        if (e.payload?.event_type !== 'loading_failed') return;
        const model = e.payload.model_name || t('errors.modelLoadFailedUnknown');
        showError(t('errors.modelLoadFailed', { model }), e.payload.error ?? undefined);
      }),
    ];
    return () => offs.forEach((off) => void off.then((unlisten) => unlisten()).catch(() => {}));
    // Renewed with the language so that the toasts speak it.
  }, [t, i18n.language]);
}
