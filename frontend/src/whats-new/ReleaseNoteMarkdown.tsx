// A release note's Markdown under the note rules: no raw HTML, a short list of elements,
// images only from the bundled release-note folder, links opened in the default browser.
// Loaded on demand, so the Markdown renderer stays out of the main bundle.
import type { ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openUrl } from '../main/shellServices';

const ALLOWED = ['a', 'blockquote', 'br', 'code', 'em', 'h1', 'h2', 'h3', 'hr', 'img', 'li', 'ol', 'p', 'pre', 'strong', 'ul'];

export function isReleaseNoteImage(src: unknown): src is string {
  return typeof src === 'string' && src.startsWith('/release-notes/') && !src.includes('\\') && !src.includes('..');
}

export function isReleaseNoteLink(href: unknown): href is string {
  if (typeof href !== 'string') return false;
  try {
    return ['http:', 'https:', 'mailto:'].includes(new URL(href).protocol);
  } catch {
    return false;
  }
}

const heading =
  (size: string) =>
  ({ children }: { children?: ReactNode }) => <h3 className={`release-note__heading release-note__heading--${size}`}>{children}</h3>;

const components: Components = {
  h1: heading('1'),
  h2: heading('2'),
  h3: heading('3'),
  img: ({ src, alt }) =>
    isReleaseNoteImage(src) ? <img className="release-note__image" src={src} alt={alt ?? ''} loading="lazy" decoding="async" /> : null,
  a: ({ href, children }) =>
    isReleaseNoteLink(href) ? (
      <a
        href={href}
        onClick={(event) => {
          event.preventDefault();
          openUrl(href).catch((error) => console.error('Failed to open release note link:', error));
        }}
      >
        {children}
      </a>
    ) : (
      <>{children}</>
    ),
  code: ({ className, children }) =>
    className?.startsWith('language-') ? (
      <code className={`release-note__block-code ${className}`}>{children}</code>
    ) : (
      <code className="release-note__code">{children}</code>
    ),
};

export default function ReleaseNoteMarkdown({ markdown }: { markdown: string }) {
  return (
    <div className="release-note">
      <Markdown remarkPlugins={[remarkGfm]} skipHtml allowedElements={ALLOWED} components={components}>
        {markdown}
      </Markdown>
    </div>
  );
}
