// A stand-in for the web UI: exercises the bridge the way the real UI does and shows what it saw,
// so the window tests can read it back through the UI log and the page title.
const shell = window.__KESTARA_SHELL__;
const root = document.getElementById("root");
const seen = [];

function show(line) {
  const p = document.createElement("p");
  p.textContent = line;
  root.appendChild(p);
}

function log(line) {
  return shell ? shell.invoke("ui_log", { line }) : Promise.resolve();
}

async function main() {
  const runs = Number(localStorage.getItem("kestara.stub.runs") || "0") + 1;
  localStorage.setItem("kestara.stub.runs", String(runs));
  show(`runs ${runs}`);
  if (!shell) {
    show("outside the app");
    return;
  }
  for (const name of ["kestara://window-shown", "kestara://window-hidden", "kestara://url",
                      "daemon://restarted", "daemon://gave-up", "stub://ping"]) {
    shell.listen(name, (event) => {
      seen.push(name);
      log(`event ${name} ${JSON.stringify(event.payload)}`);
    });
  }
  // The test hands the picture over as the start link: kestara://view/stub?image=<path>.
  const pending = await shell.invoke("url_scheme_take_pending", {});
  const image = pending ? new URL(pending).searchParams.get("image") : null;
  if (image) {
    for (const [how, src] of [["asset", "asset://localhost/" + encodeURIComponent(image)],
                              ["loopback", shell.convertFileSrc(image)]]) {
      const img = new Image();
      img.onload = () => log(`image ${how} loaded ${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => log(`image ${how} failed`);
      img.src = src;
      root.appendChild(img);
    }
  }
  // And a clip as ?video=<path>: it must play and seek through the loopback asset server.
  const video = pending ? new URL(pending).searchParams.get("video") : null;
  if (video) playVideo(shell.convertFileSrc(video)).then(log, (e) => log(`video failed ${e}`));
  const socket = await shell.invoke("ipc_socket_path", {});
  await log(`stub ready runs=${runs} socket=${socket}`);
  await shell.invoke("ui_ready", {});
  document.title = `Corvane ready ${runs}`;
}

async function playVideo(src) {
  const video = document.createElement("video");
  video.muted = true;
  video.src = src;
  root.appendChild(video);
  const once = (name) => new Promise((resolve, reject) => {
    video.addEventListener(name, resolve, { once: true });
    video.addEventListener("error", () => reject(new Error(`error ${video.error?.code}`)), { once: true });
  });
  await once("loadedmetadata");
  await video.play();
  await new Promise((resolve) => {
    const tick = () => (video.currentTime > 0.2 ? resolve() : setTimeout(tick, 20));
    tick();
  });
  const played = video.currentTime;
  video.currentTime = video.duration - 1;
  await once("seeked");
  return `video played ${played.toFixed(2)} seeked ${video.currentTime.toFixed(2)} of ${video.duration.toFixed(2)}`;
}

main().catch((e) => log(`stub failed ${e}`));
