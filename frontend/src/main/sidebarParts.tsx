// The sidebar's mark and the notetaker button's live state.
import { useNotetakerStatus } from '../lib/hooks';
import { AppMark } from '../shared/marks/AppMark';
import { FireSwirl } from '../shared/marks/FireSwirl';

export function SidebarMark() {
  return <AppMark size={22} title="Orvak" className="sidebar__mark" />;
}

export function useNotetakerRecording(): { recording: boolean; level: number } {
  const status = useNotetakerStatus();
  return { recording: status?.state === 'recording', level: Math.max(status?.mic_level ?? 0, status?.system_level ?? 0) };
}

export function NotetakerLiveIcon({ level }: { level: number }) {
  return <FireSwirl size={18} level={level} />;
}
