// Notifications of a page: bottom right, at most three visible, 4 seconds each, 356 px wide,
// drawn with the design tokens (the toast rules of the stylesheets). Screens show a failed
// command's error text unchanged with `showError`.
import { createElement, type ReactElement } from 'react';
import { Toaster as Sonner, toast } from 'sonner';

export const TOAST_DEFAULTS = {
  position: 'bottom-right',
  visibleToasts: 3,
  duration: 4000,
  width: 356,
} as const;

/** The page's one toast container, following the document's direction. */
export function Toaster({ dir }: { dir?: 'ltr' | 'rtl' }): ReactElement {
  return createElement(Sonner, {
    position: TOAST_DEFAULTS.position,
    visibleToasts: TOAST_DEFAULTS.visibleToasts,
    duration: TOAST_DEFAULTS.duration,
    gap: 12,
    dir,
    style: { '--width': `${TOAST_DEFAULTS.width}px` } as Record<string, string>,
    toastOptions: {
      unstyled: false,
      classNames: {
        toast: 'nt-toast',
        title: 'nt-toast-title',
        description: 'nt-toast-description',
        actionButton: 'nt-toast-action',
      },
    },
  });
}

/** An error toast with `message` as it came; a description goes below it. */
export function showError(message: string, description?: string): void {
  toast.error(message, description === undefined ? undefined : { description });
}

export { toast };
