// A change of the retention rules that would delete dictations now is made only after the user
// has agreed in a dialog that says how many go; a change that deletes nothing is made at once.
import { useCallback, useEffect, useRef, useState, type ReactElement } from 'react';
import { useTranslation } from 'react-i18next';
import { showError } from '../../lib/toast';
import { ConfirmDeleteDialog } from './ConfirmDeleteDialog';
import { countDictationsPastRule, type RetentionRule } from './retention';

export interface RetentionConfirm {
  /** Applies `apply` once `rule` is known to delete nothing, or once the user agreed. Where
   *  nobody can be asked (`unmounted`), a change that deletes something is not made. */
  request: (rule: RetentionRule, apply: () => void, unmounted?: boolean) => Promise<void>;
  dialog: ReactElement;
}

export function useRetentionConfirm(): RetentionConfirm {
  const { t } = useTranslation();
  const [asking, setAsking] = useState<{ count: number; apply: () => void } | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const countFailed = t('settings.advanced.retentionConfirm.countFailed');

  const request = useCallback(
    async (rule: RetentionRule, apply: () => void, unmounted = false) => {
      const count = await countDictationsPastRule(rule);
      if (count === 0) apply();
      else if (count === null) showError(countFailed);
      else if (!unmounted && live.current) setAsking({ count, apply });
    },
    [countFailed],
  );

  const dialog = (
    <ConfirmDeleteDialog
      open={asking !== null}
      title={t('settings.advanced.retentionConfirm.title')}
      body={t('settings.advanced.retentionConfirm.body', { count: asking?.count ?? 0 })}
      cancelLabel={t('settings.advanced.retentionConfirm.cancel')}
      onCancel={() => setAsking(null)}
      onConfirm={() => {
        asking?.apply();
        setAsking(null);
      }}
    />
  );
  return { request, dialog };
}
