// Keeps a rendering failure inside one part of the window: it is logged, and the part renders
// its fallback from then on (nothing, unless the caller gives one). The fallback gets a reload
// that mounts the part afresh, with none of the state that failed.
import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';

export interface RenderGuardProps {
  context: string;
  fallback?: (reload: () => void) => ReactNode;
  children?: ReactNode;
}

export class RenderGuard extends Component<RenderGuardProps, { failed: boolean; mount: number }> {
  state = { failed: false, mount: 0 };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`Error rendering ${this.props.context}:`, error, info.componentStack);
  }

  reload = () => this.setState(({ mount }) => ({ failed: false, mount: mount + 1 }));

  render() {
    if (this.state.failed) return this.props.fallback?.(this.reload) ?? null;
    return <Fragment key={this.state.mount}>{this.props.children}</Fragment>;
  }
}
