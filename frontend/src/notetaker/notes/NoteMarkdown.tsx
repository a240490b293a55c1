// Summaries and notes as Markdown: headings a level down, task items drawn as boxes, links
// inert, and no images, scripts or frames (what they enclose stays as text). Raw HTML is never
// markup: it shows as the text it is, so a name in angle brackets ("<Ana>") stays readable.
import type { ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import { Check } from 'lucide-react';

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

const TASK = /^\s*\[([ xX])\]\s+/u;

/** The first text of a list item, depth first. */
function firstText(node: HastNode): HastNode | null {
  for (const child of node.children ?? []) {
    if (child.type === 'text') return child.value?.trim() === '' ? null : child;
    if (child.type === 'element') {
      const found = firstText(child);
      if (found) return found;
      if (child.tagName !== 'p') return null;
    }
  }
  return null;
}

/** Marks list items that begin with "[ ]" or "[x]" and takes the marker away. */
function taskItems() {
  const walk = (node: HastNode) => {
    if (node.type === 'element' && node.tagName === 'li') {
      const text = firstText(node);
      const match = text?.value ? TASK.exec(text.value) : null;
      if (text && match) {
        text.value = text.value!.slice(match[0].length);
        node.properties = { ...node.properties, dataTask: match[1] === ' ' ? 'open' : 'done' };
      }
    }
    node.children?.forEach(walk);
  };
  return (tree: HastNode) => walk(tree);
}

/** Turns raw HTML of the Markdown tree into plain text of the same characters. */
function htmlAsText() {
  const walk = (node: HastNode) => {
    if (node.type === 'html') node.type = 'text';
    node.children?.forEach(walk);
  };
  return (tree: HastNode) => walk(tree);
}

type Props = { children?: ReactNode; node?: HastNode };

const components: Components = {
  h1: ({ children }: Props) => <h3 className="md-h3">{children}</h3>,
  h2: ({ children }: Props) => <h3 className="md-h3">{children}</h3>,
  h3: ({ children }: Props) => <h4 className="md-h4">{children}</h4>,
  h4: ({ children }: Props) => <h4 className="md-h4 md-h4--medium">{children}</h4>,
  a: ({ children }: Props) => <span className="md-link">{children}</span>,
  li: ({ children, node }: Props) => {
    const task = node?.properties?.dataTask;
    if (task !== 'open' && task !== 'done') return <li>{children}</li>;
    return (
      <li className={task === 'done' ? 'md-task md-task--done' : 'md-task'}>
        <span className="md-task__box" aria-hidden>
          {task === 'done' ? <Check size={10} strokeWidth={3} /> : null}
        </span>
        <span className="md-task__text">{children}</span>
      </li>
    );
  },
};

export function NoteMarkdown({ text }: { text: string }) {
  return (
    <div className="note-markdown">
      <Markdown remarkPlugins={[htmlAsText]} disallowedElements={['img', 'script', 'iframe']} unwrapDisallowed rehypePlugins={[taskItems]} components={components}>
        {text}
      </Markdown>
    </div>
  );
}
