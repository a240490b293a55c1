// The sidebar's mark and the notetaker button's live state.
import { useNotetakerStatus } from '../lib/hooks';

export function SidebarMark() {
  return <span className="app-mark-slot sidebar__mark" style={{ width: 22, height: 22 }} title="Orvak" />;
}

export function useNotetakerRecording(): { recording: boolean; level: number } {
  const status = useNotetakerStatus();
  return { recording: status?.state === 'recording', level: Math.max(status?.mic_level ?? 0, status?.system_level ?? 0) };
}

export function NotetakerLiveIcon({ level }: { level: number }) {
  return <span className="live-dot" data-level={level} />;
}
