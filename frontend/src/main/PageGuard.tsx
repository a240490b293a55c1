// A page of the main window that throws while rendering shows a short notice with "Reload"
// in its place instead of taking the whole window down; the sidebar stays usable.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/settings/Button';
import { RenderGuard } from './RenderGuard';

function PageFailed({ onReload }: { onReload: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="page-failed" role="alert" data-page-failed>
      <p className="page-failed__text">{t('errors.pageFailed')}</p>
      <Button variant="secondary" onClick={onReload}>
        {t('errors.pageReload')}
      </Button>
    </div>
  );
}

export function PageGuard({ context, children }: { context: string; children?: ReactNode }) {
  return (
    <RenderGuard context={context} fallback={(reload) => <PageFailed onReload={reload} />}>
      {children}
    </RenderGuard>
  );
}
