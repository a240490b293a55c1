// A titled section of rows in one bordered card, the rows divided by lines.
import type { ReactNode } from 'react';

export function SettingsGroup({ title, description, children }: { title?: ReactNode; description?: ReactNode; children?: ReactNode }) {
  return (
    <section className="settings-group">
      {title ? <h3 className="settings-group__title">{title}</h3> : null}
      {description ? <p className="settings-group__description">{description}</p> : null}
      <div className="settings-group__card">{children}</div>
    </section>
  );
}
