// The models folder of this profile, asked once per page (cards that tell the user where to
// put a model by hand show it).
import { useEffect, useState } from 'react';
import { commands } from '../../lib/commands';

let asked: Promise<string | null> | undefined;

function modelsFolder(): Promise<string | null> {
  asked ??= commands.getAppDirPath().then(
    (answer) => (answer.status === 'ok' ? `${answer.data.replace(/\/+$/, '')}/models` : null),
    () => null,
  );
  return asked;
}

export function useModelsFolder(wanted: boolean): string | null {
  const [folder, setFolder] = useState<string | null>(null);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    void modelsFolder().then((f) => {
      if (live) setFolder(f);
    });
    return () => {
      live = false;
    };
  }, [wanted]);
  return folder;
}
