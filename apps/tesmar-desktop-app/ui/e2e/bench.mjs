// The page's benchmark row: bundle sizes, the time from the report of a two-hour recording to the
// drawn report, and a burst of progress events. Run by bench/run.sh; never a test.
//   UI_TEST_HOST=… BACKEND_HARNESS=… UI_DIST=… node e2e/bench.mjs
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { openApp, tempDir, writeWav } from "./support.mjs";

const GOALS = { js: 100 * 1024, css: 15 * 1024, reportMs: 200, burstMs: 1000 };

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };

function bundleSizes(dist) {
  const sizes = { js: 0, css: 0 };
  for (const name of readdirSync(join(dist, "assets"))) {
    const size = statSync(join(dist, "assets", name)).size;
    if (name.endsWith(".js")) sizes.js += size;
    if (name.endsWith(".css")) sizes.css += size;
  }
  return sizes;
}

// A two-hour report: 3,567 windows every 2.01875 s, 900 peaks.
function longReport(input) {
  const segments = Array.from({ length: 3567 }, (_, i) => ({ start_s: i * 2.01875, dur_s: 4.0375, llr: Math.sin(i / 40) * 5 }));
  return {
    input,
    probe: { duration_s: 7200, sample_rate: 44100, channels: 2, audio_codec: "mp3", audio_bit_rate: 128000, video_codec: null, format_name: "mp3", format_tags: {}, audio_tags: {} },
    voice: { segments, mean_llr: 0.1, min_llr: -5, max_llr: 5, band: "weak_synthetic_indicators" },
    provenance: { state: "none" },
    facts: [{ label: "Container", value: "MP3", note: "" }],
    waveform: { peaks: Array.from({ length: 900 }, (_, i) => Math.abs(Math.sin(i / 7))) },
  };
}

async function main() {
  const sizes = bundleSizes(process.env.UI_DIST ?? "dist");
  const dir = tempDir(t);
  const wav = join(dir, "short.wav");
  writeWav(wav, 5);
  const app = await openApp(t);
  const { page, plugins } = app;
  await page.locator(".dot.ready").waitFor();
  await app.drop([wav]);
  await page.locator(".report").waitFor();

  const handler = (event) => plugins.handlersOf(event).at(-1);
  const [reportEvent, { handler: reportCb }] = handler("tesmar:report");
  const jobId = app.backend.events.find((e) => e.event === "tesmar:report").payload.id;
  const payload = { event: "tesmar:report", id: reportEvent, payload: { id: jobId, ok: true, cancelled: false, report: longReport(wav), wallS: 40.2, error: null } };
  // Each measure runs inside the page and ends once the next frame has been drawn.
  const reportMs = await page.evaluate(async ([cb, p]) => {
    const start = performance.now();
    window.__SHELL__.runCallback(cb, p);
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - start;
  }, [reportCb, payload]);
  const blocks = await page.locator(".timeline .seg").count();

  // The burst goes to a running analysis, so every event reaches the working panel.
  const long = join(dir, "long.wav");
  writeWav(long, 3600);
  await app.drop([long]);
  await page.getByText(/^Listening to part/).waitFor();
  const runningId = app.backend.events.filter((e) => e.event === "tesmar:progress").at(-1).payload.id;
  const [progressEvent, { handler: progressCb }] = handler("tesmar:progress");
  const burstMs = await page.evaluate(async ([cb, ev, id]) => {
    const start = performance.now();
    for (let done = 1; done <= 3567; done++) {
      window.__SHELL__.runCallback(cb, { event: "tesmar:progress", id: ev, payload: { id, done, total: 3567 } });
    }
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - start;
  }, [progressCb, progressEvent, runningId]);
  const responsive = await page.evaluate(() => document.querySelector(".panel.center .muted")?.textContent);
  // On an idle machine the analysis can end before the click; either way the working panel goes.
  await page.getByRole("button", { name: "Cancel" }).click({ timeout: 5000 }).catch(() => {});
  await page.locator(".dropzone, .report").first().waitFor();

  const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
  const ok = (v, goal) => (v <= goal ? "ok" : "MISSED");
  console.log("| page | value | goal | |");
  console.log("|---|---|---|---|");
  console.log(`| script | ${kb(sizes.js)} | ≤ ${kb(GOALS.js)} | ${ok(sizes.js, GOALS.js)} |`);
  console.log(`| style sheet | ${kb(sizes.css)} | ≤ ${kb(GOALS.css)} | ${ok(sizes.css, GOALS.css)} |`);
  console.log(`| report of 2 h (${blocks} blocks) to drawn | ${reportMs.toFixed(0)} ms | < ${GOALS.reportMs} ms | ${ok(reportMs, GOALS.reportMs)} |`);
  console.log(`| 3,567 progress events, page answering after | ${burstMs.toFixed(0)} ms, then "${responsive}" | < ${GOALS.burstMs} ms | ${ok(burstMs, GOALS.burstMs)} |`);
  const missed = sizes.js > GOALS.js || sizes.css > GOALS.css || reportMs > GOALS.reportMs || burstMs > GOALS.burstMs || blocks !== 3567;
  return missed ? 1 : 0;
}

let code = 1;
try {
  code = await main();
} finally {
  for (const fn of cleanups.reverse()) {
    try {
      await fn();
    } catch (e) {
      console.error(String(e));
      code = 1;
    }
  }
}
process.exit(code);
