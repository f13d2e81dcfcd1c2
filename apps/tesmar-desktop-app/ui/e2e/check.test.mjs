// A dropped recording through progress to its report, shown and saved, in Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { openApp, sleep, tempDir, writeWav } from "./support.mjs";

const HOSTILE = "<img src=x onerror=alert(1)>";

test("a dropped WAV goes through progress to a full report, and saving it writes the file", async (t) => {
  const dir = tempDir(t);
  const wav = join(dir, `${HOSTILE}.wav`);
  writeWav(wav, 10);
  const app = await openApp(t);
  const { page, plugins, backend } = app;

  await page.locator(".dot.ready").waitFor();
  assert.equal(await page.locator(".dropzone").isEnabled(), true);

  // Record every face the check tab shows on the way.
  await page.evaluate(() => {
    window.__seen = new Set();
    new MutationObserver(() => {
      const title = document.querySelector(".working-title");
      if (title) window.__seen.add("working");
      const line = document.querySelector(".panel.center .muted");
      if (line?.textContent?.startsWith("Listening to part ")) window.__seen.add("progress");
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await app.drop([wav]);
  await page.locator(".report").waitFor();
  const seen = await page.evaluate(() => [...window.__seen].sort());
  assert.deepEqual(seen, ["progress", "working"]);

  // Verdict: the stand-in model scores every window 2.0.
  assert.equal(await page.locator(".verdict").getAttribute("class").then((c) => c.split(" ").includes("neutral")), true);
  assert.equal(await page.locator(".verdict-label").textContent(), "Inconclusive");

  // The file name is text, never markup.
  const side = await page.locator(".panel-title .muted").first().textContent();
  assert.equal(side, `${HOSTILE}.wav · 0:10`);
  assert.equal(await page.locator("img").count(), 0);

  // Timeline: one block per window, coloured and titled by its score.
  const blocks = await page.locator(".timeline .seg").evaluateAll((els) =>
    els.map((e) => [getComputedStyle(e).backgroundColor, e.getAttribute("title")]),
  );
  assert.equal(blocks.length, 4);
  for (const [color] of blocks) assert.equal(color, "rgb(122, 136, 148)");
  assert.equal(blocks[0][1], "0:00 to 0:04: unclear");
  assert.equal(blocks[1][1], "0:02 to 0:06: unclear");

  // Waveform: 900 columns painted in the accent colour around the centre line.
  const wave = await page.locator("canvas.wave").evaluate((c) => {
    const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let painted = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) painted++;
    // Row 45 is covered whole by every column; edge rows are only partly covered.
    const mid = (45 * c.width + 450) * 4;
    return { width: c.width, height: c.height, painted, centre: [...data.slice(mid, mid + 4)] };
  });
  assert.equal(wave.width, 900);
  assert.equal(wave.height, 90);
  assert.ok(wave.painted > 900 * 10, `only ${wave.painted} pixels painted`);
  const [r, g, b, a] = wave.centre;
  assert.ok(Math.abs(r - 91) <= 2 && Math.abs(g - 159) <= 2 && Math.abs(b - 216) <= 2, `centre ${wave.centre}`);
  assert.ok(Math.abs(a - 217) <= 2, `alpha ${a}`);

  // Content Credentials and file facts.
  const panels = page.locator(".report .panel");
  assert.match(await panels.nth(1).textContent(), /No Content Credentials found\. Most recordings do not carry them/);
  const facts = await panels.nth(2).locator(".facts tr td:first-child").allTextContents();
  assert.ok(facts.includes("Container") && facts.includes("Audio"), facts.join(", "));
  assert.match(await panels.nth(0).locator(":scope > .muted.small").textContent(), /^4 four second parts analyzed in \d+\.\d seconds\. Hover/);

  // Save: the dialog starts in the recording's folder with the report's name; the file is written and revealed.
  const out = join(dir, "saved report.html");
  plugins.dialogs.push(out);
  await page.getByRole("button", { name: "Save report" }).click();
  await page.getByText("Report saved.").waitFor();
  const save = plugins.dialogCalls.find((c) => c.cmd === "plugin:dialog|save");
  assert.deepEqual(save.options, {
    defaultPath: join(dir, `${HOSTILE} (voice analysis).html`),
    filters: [{ name: "Report", extensions: ["html"] }],
  });
  assert.ok(existsSync(out));
  assert.match(readFileSync(out, "utf8"), /<html/i);
  // The reveal may reach the back end after the notice shows; only a hang runs out the minute.
  const revealed = () => backend.events.some((e) => e.event === "harness:reveal" && e.payload === out);
  for (const end = Date.now() + 60_000; !revealed() && Date.now() < end; ) await sleep(50);
  assert.ok(revealed());

  // Back to the drop zone.
  await page.getByRole("button", { name: "Check another file" }).click();
  await page.locator(".dropzone").waitFor();
});

test("a file the decoder cannot read ends in the error box, shown as text", async (t) => {
  const dir = tempDir(t);
  const bad = join(dir, `${HOSTILE}.mp3`);
  writeWav(bad, 0.01);
  const { page, drop } = await openApp(t);
  await page.locator(".dot.ready").waitFor();
  await import("node:fs").then((fs) => fs.writeFileSync(bad, "not audio at all"));
  await drop([bad]);
  const box = page.locator(".error-box");
  await box.waitFor();
  assert.ok((await box.locator("span").textContent()).length > 0);
  assert.equal(await page.locator("img").count(), 0);
  await page.locator(".dropzone").waitFor();
  await box.getByRole("button", { name: "Dismiss" }).click();
  assert.equal(await page.locator(".error-box").count(), 0);
});

// How `element` lies outside the window or the scrolling page that clips it; empty when it is
// whole in view.
function outOfView(element) {
  return element.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const scroller = el.closest("main.page").getBoundingClientRect();
    const bottom = Math.min(innerHeight, scroller.bottom);
    const top = Math.max(0, scroller.top);
    const inside = box.top >= top - 0.5 && box.bottom <= bottom + 0.5;
    return inside ? "" : `${box.top}..${box.bottom} not in ${top}..${bottom}`;
  });
}

test("the outcome of Save report is in view when it arrives, with the buttons at the window's bottom", async (t) => {
  const dir = tempDir(t);
  const wav = join(dir, "call.wav");
  writeWav(wav, 10);
  const { page, plugins, drop } = await openApp(t, { viewport: { width: 1080, height: 800 } });
  await page.locator(".dot.ready").waitFor();
  await drop([wav]);
  await page.locator(".report").waitFor();

  const save = page.getByRole("button", { name: "Save report" });
  const outcomes = [
    { out: join(dir, "no such folder", "report.html"), shown: ".report .error-box" },
    { out: join(dir, "report.html"), shown: ".report .center-text" },
  ];
  for (const { out, shown } of outcomes) {
    // Scrolled just far enough to reach the buttons, as a user does.
    await save.evaluate((b) => b.scrollIntoView({ block: "end" }));
    assert.equal(await outOfView(save), "");
    plugins.dialogs.push(out);
    await save.click();
    await page.locator(shown).waitFor();
    assert.equal(await outOfView(page.locator(shown)), "", shown);
    assert.equal(await outOfView(save), "", `the button with ${shown}`);
  }
  assert.ok(existsSync(join(dir, "report.html")));
});
