// The application mark above an onboarding screen.
import { AppMark } from '../shared/marks/AppMark';

export function OnboardingMark({ size }: { size: number }) {
  return <AppMark size={size} title="Orvak" />;
}
