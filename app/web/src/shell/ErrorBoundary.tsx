import { Component, type ErrorInfo, type ReactNode } from "react";
import { logUiError } from "./log";

interface State {
  error: Error | null;
}

/** Replaces the interface with a card when rendering fails; the engine keeps running. The texts
 *  are fixed Spanish because the boundary sits outside the language provider. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    const frame = info.componentStack
      ?.split("\n")
      .map((line) => line.trim())
      .find((line) => line !== "");
    logUiError("react", frame ? `${error.message} (${frame})` : error.message);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="error-card">
        <div className="error-card__box" role="alert">
          <h1>Ocurrió un error en la interfaz</h1>
          <p>
            Tu fondo de pantalla sigue funcionando en segundo plano. Puedes reintentar o recargar la vista sin perder tu
            sesión.
          </p>
          <pre className="error-card__message">{error.message}</pre>
          <div className="error-card__actions">
            <button type="button" className="btn btn--primary" onClick={() => this.setState({ error: null })}>
              Reintentar
            </button>
            <button type="button" className="btn btn--ghost" onClick={() => window.location.reload()}>
              Recargar vista
            </button>
          </div>
        </div>
      </div>
    );
  }
}
