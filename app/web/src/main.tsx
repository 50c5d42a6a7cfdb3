import { createRoot } from "react-dom/client";
import { loadInitialLanguage } from "./i18n/i18n";
import { installErrorHooks } from "./shell/errorHooks";
import { markPlatform } from "./shell/platform";
import { Root } from "./shell/Root";
import "./theme/style.css";

markPlatform(document);
installErrorHooks(window);
// A table that fails to load leaves the page in the fallback language rather than blank.
void loadInitialLanguage()
  .catch(() => {})
  .then(() => createRoot(document.getElementById("root")!).render(<Root />));
