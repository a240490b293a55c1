// The What's New wrapper: after an update, the release note of the new version, once. Dismissing
// it records the version as seen.
import { useEffect, useRef, useState } from 'react';
import { useSettings } from '../stores/settings/useSettings';
import { RELEASE_NOTES, selectReleaseNote, type ReleaseNote } from '../whats-new/releaseNotes';
import { WhatsNewDialog } from '../whats-new/WhatsNewDialog';
import { RenderGuard } from './RenderGuard';
import { appVersion } from './shellServices';

function WhatsNew({ notes }: { notes: readonly ReleaseNote[] }) {
  const { settings, isLoading, updateSetting } = useSettings();
  const [note, setNote] = useState<ReleaseNote | null>(null);
  const dismissed = useRef<string | null>(null);
  const active = !isLoading && !!settings && settings.show_whats_new_on_update !== false;
  const lastSeen = settings?.whats_new_last_seen_version ?? '';

  useEffect(() => {
    if (!active) {
      setNote(null);
      return;
    }
    let live = true;
    appVersion().then(
      (version) => {
        if (!live) return;
        const picked = selectReleaseNote(notes, version, lastSeen);
        setNote(picked && picked.version !== dismissed.current ? picked : null);
      },
      (error) => console.error('Failed to load release notes:', error),
    );
    return () => {
      live = false;
    };
  }, [active, lastSeen, notes]);

  if (!note) return null;
  return (
    <WhatsNewDialog
      note={note}
      open
      onDismiss={() => {
        dismissed.current = note.version;
        setNote(null);
        void updateSetting('whats_new_last_seen_version', note.version);
      }}
    />
  );
}

export function WhatsNewGate({ notes = RELEASE_NOTES }: { notes?: readonly ReleaseNote[] }) {
  return (
    <RenderGuard context="What's New">
      <WhatsNew notes={notes} />
    </RenderGuard>
  );
}
