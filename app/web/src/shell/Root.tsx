import { StrictMode } from "react";
import { I18nProvider } from "../i18n/i18n";
import { ThemeProvider } from "../theme/theme";
import { App } from "./App";
import { ErrorBoundary } from "./ErrorBoundary";

export function Root() {
  return (
    <StrictMode>
      <ErrorBoundary>
        <ThemeProvider>
          <I18nProvider>
            <App />
          </I18nProvider>
        </ThemeProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}
