// Text and icon buttons of the notetaker screens.
import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { cx, ntButtonClass, type NtButtonVariant, type NtSize } from './classes';

export interface NtButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: NtButtonVariant;
  size?: NtSize;
}

export function NtButton({ variant = 'secondary', size = 'md', className, type = 'button', ...rest }: NtButtonProps) {
  return <button type={type} className={cx(ntButtonClass(variant, size), className)} {...rest} />;
}

export interface NtIconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
  label: string;
  icon: ReactNode;
  size?: NtSize;
  bordered?: boolean;
  active?: boolean;
}

/** The reference reaches the button element: menus anchor on it. */
export const NtIconButton = forwardRef<HTMLButtonElement, NtIconButtonProps>(function NtIconButton(
  { label, icon, size = 'md', bordered = false, active = false, className, type = 'button', ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      title={label}
      aria-label={label}
      className={cx('nt-icon-btn', `nt-icon-btn--${size}`, bordered && 'nt-icon-btn--bordered', active && 'nt-icon-btn--active', className)}
      {...rest}
    >
      {icon}
    </button>
  );
});
