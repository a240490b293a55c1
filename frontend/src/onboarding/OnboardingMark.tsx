// The application mark above an onboarding screen.
export function OnboardingMark({ size }: { size: number }) {
  return <span className="app-mark-slot" style={{ width: size, height: size }} title="Orvak" />;
}
