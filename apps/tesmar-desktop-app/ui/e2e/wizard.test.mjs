// The first-run wizard with the engine download from a model host on 127.0.0.1: started from the
// wizard, paused, resumed from where it stopped, finished.
import { test } from "node:test";
import assert from "node:assert/strict";
import { closeSync, mkdirSync, openSync, ftruncateSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { openApp, tempDir } from "./support.mjs";

// The model pack as the back end lists it (name, size in bytes).
const PACK = [
  ["LICENSE-ffmpeg.txt", 7651],
  ["LICENSE-tcm-conformer-MIT.txt", 1093],
  ["NOTICE.txt", 1436],
  ["C2PA-TRUST-LIST.pem", 35869],
  ["voice_analysis.onnx", 639607743],
  ["ffmpeg.exe", 429568],
  ["ffprobe.exe", 220672],
  ["avutil-59.dll", 2838528],
  ["swresample-5.dll", 671232],
  ["swscale-8.dll", 705024],
  ["avdevice-61.dll", 7450624],
  ["avformat-61.dll", 21862912],
  ["avfilter-10.dll", 25190912],
  ["avcodec-61.dll", 66264576],
];
const MISSING = "C2PA-TRUST-LIST.pem";
const MISSING_SIZE = 35869;

// Serves the missing file: a first answer trickles after a head start, so a pause lands in the
// middle however long the steps before it take (a byte every 50 ms would take over 20 minutes to
// finish it); later answers honour the asked range at full speed.
function modelHost(t) {
  const requests = [];
  const server = createServer((req, res) => {
    const name = decodeURIComponent(req.url.slice(1));
    requests.push({ name, range: req.headers.range ?? "" });
    if (name !== MISSING) {
      res.writeHead(404).end();
      return;
    }
    const from = Number(/^bytes=(\d+)-$/.exec(req.headers.range ?? "")?.[1] ?? 0);
    const body = Buffer.alloc(MISSING_SIZE - from, 0x41);
    const range = { "Content-Range": `bytes ${from}-${MISSING_SIZE - 1}/${MISSING_SIZE}` };
    res.writeHead(from > 0 ? 206 : 200, { "Content-Length": body.length, ...(from > 0 ? range : {}) });
    if (requests.length > 1) {
      res.end(body);
      return;
    }
    res.write(body.subarray(0, 10000));
    let sent = 10000;
    const timer = setInterval(() => {
      if (sent >= body.length) {
        clearInterval(timer);
        res.end();
        return;
      }
      res.write(body.subarray(sent, sent + 1));
      sent += 1;
    }, 50);
    res.on("close", () => clearInterval(timer));
  });
  t.after(() => server.close());
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ base: `http://127.0.0.1:${server.address().port}`, requests })),
  );
}

test("the first-run wizard downloads the engine with a pause and a resume", async (t) => {
  const home = tempDir(t);
  const models = join(home, "localappdata", "com.quellwise.tesmar", "models", "tesmar");
  mkdirSync(models, { recursive: true });
  for (const [name, size] of PACK) {
    if (name === MISSING) continue;
    const fd = openSync(join(models, name), "w");
    ftruncateSync(fd, size);
    closeSync(fd);
  }
  const host = await modelHost(t);
  const { page, backend } = await openApp(t, {
    home,
    backendArgs: ["--model-base-url", host.base],
    backendEnv: { TESMAR_MODEL_DIR: process.env.UI_DEV_MODELS },
  });

  const wizard = page.locator(".wizard-overlay");
  await wizard.waitFor();
  assert.equal(await wizard.locator("h3").textContent(), "Welcome to Quellwise Tesmar");
  assert.equal(await wizard.locator(".step.on").textContent(), "Welcome");
  assert.deepEqual(await wizard.locator(".pref input").evaluateAll((els) => els.map((e) => e.checked)), [true, true]);
  assert.equal(
    await page.locator(".banner .banner-row span").textContent(),
    "Tesmar needs a one time download of its analysis engine (765 MB). Partly downloaded, it will resume.",
  );

  await page.getByRole("button", { name: "Continue" }).click();
  const card = wizard.locator(".pick");
  assert.equal(await card.locator(".pick-state").textContent(), "765 MB · click to download");
  await page.getByRole("button", { name: "Download and continue" }).click();
  await wizard.getByText(/^Downloading Analysis engine: \d+%\. It keeps going after you close this\.$/).waitFor();

  await page.getByRole("button", { name: "Back" }).click();
  await wizard.locator(".dlrow").waitFor();
  assert.equal(await card.isDisabled(), true);
  await page.waitForFunction(() => document.querySelector(".banner .fill") !== null);
  await wizard.getByRole("button", { name: "Pause" }).click();
  await card.locator(".pick-state", { hasText: "765 MB · click to download" }).waitFor();
  assert.ok(backend.events.some((e) => e.event === "model:error" && e.payload.message === "download cancelled"));
  // The notice lies beneath the wizard until it closes; starting again clears it.
  assert.equal(await page.locator(".error-box span").textContent(), "download cancelled");

  await card.click();
  await card.locator(".pick-state", { hasText: "Installed" }).waitFor();
  assert.equal(host.requests.length, 2);
  const resumedFrom = Number(/^bytes=(\d+)-$/.exec(host.requests[1].range)?.[1]);
  assert.ok(resumedFrom >= 10000 && resumedFrom < MISSING_SIZE, `resumed with "${host.requests[1].range}"`);
  assert.equal(await wizard.locator(".dlrow").count(), 0);
  assert.equal(await page.getByRole("button", { name: "Continue" }).count(), 1);

  await page.getByRole("button", { name: "Continue" }).click();
  assert.equal(await wizard.locator(".dl-note").count(), 0);
  await page.getByRole("button", { name: "Open Quellwise Tesmar" }).click();
  assert.equal(await wizard.count(), 0);
  assert.equal(await page.locator(".error-box").count(), 0);
  assert.equal(await page.locator(".banner").count(), 0);
  await page.locator(".dot.ready").waitFor();
  assert.equal(JSON.parse(await backend.call("onboarded", {})).value, true);
  const settings = JSON.parse(await backend.call("get_settings", {})).value;
  assert.deepEqual(settings, { analytics: true, checkUpdates: true });
});
