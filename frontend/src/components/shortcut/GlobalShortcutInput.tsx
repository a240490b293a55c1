// Records a shortcut from the page's own key events. Every global shortcut is off while it
// records, and comes back on when the recording ends by any path, the row going away included
// (else the shortcuts would stay dead until the next start).
import { useEffect, useRef, useState } from 'react';
import { commands } from '../../lib/commands';
import { osKind } from '../../main/shellServices';
import { commitKeys, currentKeys, hasBinding, logFailure, restoreKeys } from './saveKeys';
import { KeyRecording, keyName } from './keys';
import { ShortcutRow, type ShortcutInputProps } from './ShortcutRow';

const resumeBindings = () => logFailure(commands.resumeAllBindings, 'Failed to resume bindings');

export function GlobalShortcutInput(props: ShortcutInputProps) {
  const { shortcutId } = props;
  const [recording, setRecording] = useState(false);
  const [pressed, setPressed] = useState('');
  const box = useRef<HTMLButtonElement>(null);
  const keys = useRef(new KeyRecording());
  const previous = useRef('');

  const start = () => {
    if (recording) return;
    void logFailure(commands.suspendAllBindings, 'Failed to suspend bindings');
    previous.current = currentKeys(shortcutId);
    keys.current = new KeyRecording();
    setPressed('');
    setRecording(true);
  };

  useEffect(() => {
    if (!recording) return;
    let ended = false;
    const finish = () => {
      ended = true;
      previous.current = '';
      setPressed('');
      setRecording(false);
    };
    const os = osKind();
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      setPressed(keys.current.down(keyName(event, os), event.repeat));
    };
    const onKeyUp = (event: KeyboardEvent) => {
      event.preventDefault();
      const recorded = keys.current.up(keyName(event, os));
      if (recorded === null) return;
      const before = previous.current;
      finish();
      void (async () => {
        if (hasBinding(shortcutId)) await commitKeys(shortcutId, recorded, before);
        await resumeBindings();
      })();
    };
    const onClick = (event: MouseEvent) => {
      if (box.current?.contains(event.target as Node)) return;
      const before = previous.current;
      finish();
      void (async () => {
        await restoreKeys(shortcutId, before);
        await resumeBindings();
      })();
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('click', onClick);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('click', onClick);
      // Torn down while still recording: the row went away.
      if (!ended) void resumeBindings();
    };
  }, [recording, shortcutId]);

  return <ShortcutRow {...props} recording={recording} pressed={pressed} onStart={start} boxRef={box} />;
}
