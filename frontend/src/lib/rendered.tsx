// Tells the page bridge that the page's first screen is drawn. React runs a parent's effects
// after its children's, so by then every part of that screen listens for its events: events
// that nobody listens for need not wait any longer (a part drawn later asks for the current
// state itself).
import { useEffect, type ReactNode } from 'react';

export function Rendered({ children }: { children: ReactNode }) {
  useEffect(() => {
    window.orvak?.rendered?.();
  }, []);
  return <>{children}</>;
}
