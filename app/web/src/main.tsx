import { createRoot } from "react-dom/client";
import { installErrorHooks } from "./shell/errorHooks";
import { markPlatform } from "./shell/platform";
import { Root } from "./shell/Root";
import "./theme/style.css";

markPlatform(document);
installErrorHooks(window);
createRoot(document.getElementById("root")!).render(<Root />);
