// A batch of three recordings, cancelled during the second, in Chromium. The first recording's
// name and the report folder's hold a backslash and a quote, which on Linux are part of a name.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { openApp, sleep, tempDir, writeWav } from "./support.mjs";

test("a batch of three cancelled during the second shows one outcome and the summary", async (t) => {
  const dir = tempDir(t);
  const files = [join(dir, 'quote"back\\slash.wav'), join(dir, "second long.wav"), join(dir, "third.wav")];
  writeWav(files[0], 5);
  // Long enough that the cancel lands while it is analysed.
  writeWav(files[1], 1800);
  writeWav(files[2], 5);
  const out = join(dir, 're"ports\\out');
  mkdirSync(out);
  const { page, plugins, backend } = await openApp(t);

  await page.getByRole("button", { name: "Batch" }).click();
  await page.getByText("Add audio or video files, or drop them here.").waitFor();
  const run = page.locator(".batch-controls .primary");
  assert.equal(await run.textContent(), "Check 0 files");
  assert.equal(await run.isDisabled(), true);

  plugins.dialogs.push(files);
  await page.getByRole("button", { name: "Add files" }).click();
  await page.locator(".batch-row").nth(2).waitFor();
  assert.equal(await run.textContent(), "Check 3 files");
  assert.equal(await run.isDisabled(), true, "no folder yet");
  assert.deepEqual(await page.locator(".batch-name").allTextContents(), [
    'quote"back\\slash.wav',
    "second long.wav",
    "third.wav",
  ]);

  plugins.dialogs.push(out);
  await page.getByRole("button", { name: "Choose report folder" }).click();
  await page.getByRole("button", { name: 'Reports go to: re"ports\\out', exact: true }).waitFor();
  await run.click();

  await page.locator(".batch-row").first().locator(".chip").waitFor();
  assert.equal(await page.locator(".batch-row").nth(1).locator(".muted").textContent(), "waiting");
  await page.getByRole("button", { name: "Cancel", exact: true }).click();

  const summary = page.locator(".panel.batch > .muted").last();
  await page.getByRole("button", { name: "Open the folder" }).waitFor();
  assert.equal(await summary.textContent(), "Cancelled. 1 of 3 reports saved. Open the folder");
  assert.equal(await page.locator(".batch-row").first().locator(".chip").textContent(), "inconclusive");
  assert.equal(await page.locator(".batch-row .chip").count(), 1);
  assert.equal(await page.getByText("waiting").count(), 0);
  assert.ok(existsSync(join(out, 'quote"back\\slash (voice analysis).html')));
  assert.ok(!existsSync(join(out, "third (voice analysis).html")));

  await page.getByRole("button", { name: "Open the folder" }).click();
  // The reveal reaches the back end some time after the click; only a hang runs out the minute.
  const revealed = () => backend.events.some((e) => e.event === "harness:reveal" && e.payload === out);
  for (const end = Date.now() + 60_000; !revealed() && Date.now() < end; ) await sleep(50);
  assert.ok(revealed());
});
