// The What's New wrapper: shows the release note of a new version once. The notes and their
// dialog are not part of this build yet, so there is never a note to show.
import { RenderGuard } from './RenderGuard';

function WhatsNew() {
  return null;
}

export function WhatsNewGate() {
  return (
    <RenderGuard context="What's New">
      <WhatsNew />
    </RenderGuard>
  );
}
