// The built page over the fake shell and engine, to look at it in a browser without the app.
import { downloadEntry } from "../src/testing/fakeEngine";
import { installFakeShell } from "../src/testing/fakeShell";

const shell = installFakeShell();
shell.engine.state.current = { path: "/home/user/Videos/aurora-boreal.mp4", kind: "Video" };
shell.engine.state.downloads = [
  downloadEntry({ id: "a1", url: "https://cdn.example.invalid/sea.mp4", label: "Mar en calma", status: "downloading", downloaded_bytes: 31_457_280, total_bytes: 83_886_080 }),
  downloadEntry({ id: "b2", url: "https://cdn.example.invalid/forest.mp4", label: "Bosque", status: "downloading", downloaded_bytes: 2_097_152, total_bytes: null }),
  downloadEntry({ id: "c3", url: "https://cdn.example.invalid/dunes.mp4", label: "Dunas", status: "pending" }),
  downloadEntry({ id: "d4", url: "https://cdn.example.invalid/city.mp4", label: "Ciudad de noche", status: "failed", downloaded_bytes: 1536, error: "HTTP 404" }),
  downloadEntry({ id: "e5", url: "https://cdn.example.invalid/stars.png", label: "Estrellas", kind: "Image", status: "done", downloaded_bytes: 4_194_304, total_bytes: 4_194_304 }),
] as never;

await import("../src/main");
