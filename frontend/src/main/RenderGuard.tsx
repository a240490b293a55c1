// Keeps a rendering failure inside one part of the window: it is logged and the part renders
// nothing from then on.
import { Component, type ErrorInfo, type ReactNode } from 'react';

export class RenderGuard extends Component<{ context: string; children?: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`Error rendering ${this.props.context}:`, error, info.componentStack);
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}
