// Render-error boundaries: the root one shows the crash screen; a module boundary (header,
// sidebar, workspace "chat", ...) records the error and renders nothing until its reset key
// changes, so the rest of the page keeps working.

import { Component, type ComponentChildren } from "preact";

import { crashLog, showCrash } from "./crash";

interface Props {
  module: string;
  root?: boolean;
  resetKey?: unknown;
  children: ComponentChildren;
}

interface State {
  failed: boolean;
  key: unknown;
}

export class Boundary extends Component<Props, State> {
  state: State = { failed: false, key: undefined };

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey !== state.key) return { failed: false, key: props.resetKey };
    return null;
  }

  componentDidCatch(error: unknown, info?: { componentStack?: string }): void {
    const componentStack = info?.componentStack ?? "";
    crashLog.record({ module: this.props.root ? "global" : this.props.module, kind: "render", error, componentStack });
    if (this.props.root) {
      const stack = (error as Error)?.stack ?? String(error);
      showCrash({
        source: "render",
        message: (error as Error)?.message ?? String(error),
        location: "",
        stacktrace: `${stack}\n\nComponent Stack:\n${componentStack}`,
        timestamp: new Date().toISOString(),
      });
    }
    this.setState({ failed: true });
  }

  render() {
    return this.state.failed && !this.props.root ? null : this.props.children;
  }
}
