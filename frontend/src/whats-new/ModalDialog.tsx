// The general modal dialog frame: a dimmed backdrop at the end of the body, a labelled dialog
// with its header, a scrolling body and an optional footer; keyboard focus kept inside.
import { useEffect, useId, useRef, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { useFocusTrap } from '../notetaker/kit/focusTrap';
import './whatsNew.css';

export interface ModalDialogProps {
  open: boolean;
  title: ReactNode;
  children?: ReactNode;
  onOpenChange: (open: boolean) => void;
  description?: ReactNode;
  footer?: ReactNode;
  closeLabel: string;
  dismissible?: boolean;
  closeOnBackdrop?: boolean;
  showCloseButton?: boolean;
  initialFocusRef?: RefObject<HTMLElement | null>;
  className?: string;
  contentClassName?: string;
  contentFades?: boolean;
}

export function ModalDialog({
  open,
  title,
  children,
  onOpenChange,
  description,
  footer,
  closeLabel,
  dismissible = true,
  closeOnBackdrop = true,
  showCloseButton = true,
  initialFocusRef,
  className = '',
  contentClassName = '',
  contentFades = true,
}: ModalDialogProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const descriptionId = useId();
  useFocusTrap(dialog, open, () => {
    if (dismissible) onOpenChange(false);
  });
  useEffect(() => {
    if (!open || !initialFocusRef) return;
    const frame = requestAnimationFrame(() => initialFocusRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open, initialFocusRef]);
  if (!open) return null;
  return createPortal(
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && dismissible && closeOnBackdrop) onOpenChange(false);
      }}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        tabIndex={-1}
        className={`modal-dialog ${className}`}
      >
        <div className="modal-dialog__header">
          <div className="modal-dialog__heading">
            <h2 id={titleId} className="modal-dialog__title">
              {title}
            </h2>
            {description ? (
              <p id={descriptionId} className="modal-dialog__description">
                {description}
              </p>
            ) : null}
          </div>
          {dismissible && showCloseButton ? (
            <button type="button" className="modal-dialog__close" aria-label={closeLabel} title={closeLabel} onClick={() => onOpenChange(false)}>
              <X size={16} aria-hidden />
            </button>
          ) : null}
        </div>
        <div className={`modal-dialog__body${contentFades ? ' modal-dialog__body--fades' : ''} ${contentClassName}`}>{children}</div>
        {footer ? <div className="modal-dialog__footer">{footer}</div> : null}
      </div>
    </div>,
    document.body,
  );
}
