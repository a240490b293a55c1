// The sidebar's mark and the notetaker button's live state.
export function SidebarMark() {
  return <span className="app-mark-slot sidebar__mark" style={{ width: 22, height: 22 }} title="Orvak" />;
}

export function useNotetakerRecording(): { recording: boolean; level: number } {
  return { recording: false, level: 0 };
}

export function NotetakerLiveIcon({ level }: { level: number }) {
  return <span className="live-dot" data-level={level} />;
}
