// Records a shortcut from the keyboard hook of the back end, which reports every key as a
// "tilvo-keys-event" and suspends the shortcuts itself while recording.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { commands } from '../../lib/commands';
import { listen } from '../../lib/events';
import { errorText } from '../../lib/hooks';
import { toast, showError } from '../../lib/toast';
import { openUrl } from '../../main/shellServices';
import { commitKeys, currentKeys, logFailure, restoreKeys } from './saveKeys';
import { ShortcutRow, type ShortcutInputProps } from './ShortcutRow';
import { SECURE_INPUT_HELP_URL } from './SecureInputBanner';

interface TilvoKeysEvent {
  modifiers?: string[];
  key?: string | null;
  is_key_down: boolean;
  hotkey_string: string;
}

const stopRecording = () => logFailure(commands.stopTilvoKeysRecording, 'Failed to stop key recording');

export function TilvoKeysShortcutInput(props: ShortcutInputProps) {
  const { shortcutId } = props;
  const { t } = useTranslation();
  const [recording, setRecording] = useState(false);
  const [pressed, setPressed] = useState('');
  const box = useRef<HTMLButtonElement>(null);
  const previous = useRef('');

  const start = async () => {
    if (recording) return;
    previous.current = currentKeys(shortcutId);
    try {
      const answer = await commands.startTilvoKeysRecording(shortcutId);
      if (answer.status === 'error') {
        if (answer.error.includes('secure-input-active'))
          toast.error(t('settings.general.shortcut.errors.secureInput'), {
            action: { label: t('settings.general.shortcut.secureInput.howToFix'), onClick: () => void openUrl(SECURE_INPUT_HELP_URL) },
          });
        else showError(t('settings.general.shortcut.errors.set', { error: answer.error }));
        return;
      }
    } catch (error) {
      showError(t('settings.general.shortcut.errors.set', { error: errorText(error) }));
      return;
    }
    setPressed('');
    setRecording(true);
  };

  useEffect(() => {
    if (!recording) return;
    let ended = false;
    let fullCombination = '';
    let modifiersOnly = '';
    let unlisten: (() => void) | undefined;
    const end = () => {
      ended = true;
      unlisten?.();
      setPressed('');
      setRecording(false);
    };
    const commit = (keys: string) => {
      const before = previous.current;
      end();
      void (async () => {
        await commitKeys(shortcutId, keys, before);
        await stopRecording();
      })();
    };
    listen<TilvoKeysEvent>('tilvo-keys-event', ({ payload }) => {
      if (ended) return;
      if (payload.is_key_down) {
        if (payload.hotkey_string === '') return;
        if (payload.key) fullCombination = payload.hotkey_string;
        else modifiersOnly = payload.hotkey_string;
        setPressed(payload.hotkey_string);
      } else if (payload.key) {
        const keys = fullCombination || payload.hotkey_string;
        if (keys !== '') commit(keys);
      } else if ((payload.modifiers ?? []).length === 0 && fullCombination === '' && modifiersOnly !== '') {
        commit(modifiersOnly);
      }
    }).then((stop) => {
      if (ended) stop();
      else unlisten = stop;
    });
    const onClick = (event: MouseEvent) => {
      if (box.current?.contains(event.target as Node)) return;
      const before = previous.current;
      end();
      void (async () => {
        await stopRecording();
        await restoreKeys(shortcutId, before);
      })();
    };
    window.addEventListener('click', onClick);
    return () => {
      window.removeEventListener('click', onClick);
      if (!ended) {
        ended = true;
        unlisten?.();
        void stopRecording();
      }
    };
  }, [recording, shortcutId]);

  return <ShortcutRow {...props} recording={recording} pressed={pressed} onStart={() => void start()} boxRef={box} />;
}
