// The update button's label (its tooltip and accessible name) and what a click does.

export interface UpdateView {
  enabled: boolean;
  checking: boolean;
  updateAvailable: boolean;
  installing: boolean;
  progress: number;
  upToDate: boolean;
}

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export function updateLabel(view: UpdateView, t: Translate): string {
  if (!view.enabled) return t('footer.updateCheckingDisabled');
  if (view.installing) {
    if (view.progress > 0 && view.progress < 100) return t('footer.downloading', { progress: String(view.progress).padStart(3, ' ') });
    if (view.progress === 100) return t('footer.installing');
    return t('footer.preparing');
  }
  if (view.checking) return t('footer.checkingUpdates');
  // This build has no release channel to ask: a manual check says how a clone is updated.
  if (view.upToDate) return t('footer.updatesFromClone');
  if (view.updateAvailable) return t('footer.updateAvailableShort');
  return t('footer.checkForUpdates');
}

export type UpdateAction = 'install' | 'check' | null;

export function updateAction(view: UpdateView): UpdateAction {
  if (view.enabled && view.updateAvailable && !view.installing) return 'install';
  if (view.enabled && !view.checking && !view.installing && !view.updateAvailable) return 'check';
  return null;
}

/** The compact button shows only while there is something to report. */
export function updateButtonShown(view: UpdateView): boolean {
  return view.enabled && (view.checking || view.installing || view.updateAvailable || view.upToDate);
}
