// A modal dialog over a scrim; a press that begins on the scrim itself closes it, unless it is
// the second press of a double-click whose first press opened the dialog.
import { useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { NtIconButton } from './buttons';
import { cx } from './classes';
import { useFocusTrap } from './focusTrap';

export interface NtDialogProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  description?: ReactNode;
  closeLabel: string;
  footer?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function NtDialog({ open, onClose, title, description, closeLabel, footer, children, className }: NtDialogProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useFocusTrap(dialog, open, onClose);
  if (!open) return null;
  return createPortal(
    <div
      className="nt-scrim nt-dialog-scrim"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // The rest of the double-click that opened the dialog neither closes it nor takes the
        // focus out of it.
        if (event.detail > 1) event.preventDefault();
        else onClose();
      }}
    >
      <div ref={dialog} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} className={cx('nt-dialog', 'nt-in', className)}>
        <h2 id={titleId} className="nt-dialog__title">
          {title}
        </h2>
        {description ? <p className="nt-dialog__description">{description}</p> : null}
        {children ? <div className="nt-dialog__body">{children}</div> : null}
        {footer ? <div className="nt-dialog__footer">{footer}</div> : null}
        <NtIconButton className="nt-dialog__close" size="sm" label={closeLabel} icon={<X size={14} strokeWidth={2} aria-hidden />} onClick={onClose} />
      </div>
    </div>,
    document.body,
  );
}
