// The text button of the settings screens in its variants and sizes.
import type { ButtonHTMLAttributes } from 'react';

export type ButtonVariant = 'primary' | 'record' | 'primary-soft' | 'secondary' | 'warning' | 'danger' | 'danger-ghost' | 'ghost';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: 'sm' | 'md' | 'lg';
}

export function Button({ variant = 'primary', size = 'md', className = '', type = 'button', ...rest }: ButtonProps) {
  const brand = variant === 'record' ? ' nt-brand-fill' : '';
  return <button type={type} className={`btn btn--${variant} btn--${size}${brand} ${className}`.trim()} {...rest} />;
}
