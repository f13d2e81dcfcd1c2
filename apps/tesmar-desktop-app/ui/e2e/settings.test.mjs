// Preferences saved through the real back end and read back after a reload; the settings
// dialog's agent block and its copy to the clipboard; the overlays' stacking; the dialog's fit in
// the window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, sleep } from "./support.mjs";

test("a preference change is stored and read back after the page is reloaded", async (t) => {
  const { page, backend } = await openApp(t);
  await page.locator(".dot.ready").waitFor();
  await page.getByTitle("Settings").click();
  const updates = page.getByLabel("Automatically check for updates");
  const stats = page.getByLabel("Share anonymous usage statistics");
  assert.equal(await updates.isChecked(), true);
  await updates.uncheck();
  // Reload only once the back end has stored the change; only a hang runs out the minute.
  const stored = async () => JSON.parse(await backend.call("get_settings", {})).value?.checkUpdates === false;
  for (const end = Date.now() + 60_000; !(await stored()) && Date.now() < end; ) await sleep(50);
  assert.ok(await stored(), "the change was not stored");

  await page.reload();
  await page.locator(".dot.ready").waitFor();
  await page.getByTitle("Settings").click();
  await page.waitForFunction(() => document.querySelector(".option input") !== null);
  // get_settings answers after the listeners and the model status; wait for it to land.
  await page.waitForFunction(() => !document.querySelectorAll(".option input")[0].checked);
  assert.equal(await updates.isChecked(), false);
  assert.equal(await stats.isChecked(), true);

  // A press on the backdrop closes the dialog; one inside it does not.
  await page.locator(".modal h3").first().click();
  assert.equal(await page.locator(".modal").count(), 1);
  await page.mouse.click(5, 795);
  assert.equal(await page.locator(".modal").count(), 0);
});

test("the agent block follows mcp_info, and Copy config puts the snippet on the clipboard", async (t) => {
  const { page, backend } = await openApp(t, { clipboard: true });
  await page.locator(".dot.ready").waitFor();
  await page.getByTitle("Settings").click();
  const info = JSON.parse(await backend.call("mcp_info", {}));
  // Without the server program next to the back end (or without the command) the block says so.
  if (!info.ok || !info.value.exe) {
    await page.getByText("The MCP server (tesmar-mcp) was not found next to the app.").waitFor();
    return;
  }
  await page.getByText("Using Claude Code or another MCP client? Get the config").click();
  await page.getByRole("button", { name: "Copy config" }).click();
  await page.getByText("Copied.").waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, info.value.snippet);
});

test("the settings dialog lies under the update overlay, which lies under the wizard", async (t) => {
  const { page } = await openApp(t);
  await page.locator(".dot.ready").waitFor();
  await page.getByTitle("Settings").click();
  const top = () => page.evaluate(() => document.elementFromPoint(5, 5)?.className ?? "");
  assert.match(await top(), /modal-backdrop/);
  const zIndex = (sel) => page.locator(sel).evaluate((e) => getComputedStyle(e).zIndex);
  assert.equal(await zIndex(".modal-backdrop"), "10");
  await page.getByRole("button", { name: "Replay the setup wizard" }).click();
  assert.equal(await page.locator(".modal").count(), 0);
  assert.match(await top(), /wizard-overlay/);
  assert.equal(await zIndex(".wizard-overlay"), "200");
  // The wizard's palette comes from the page's: its accent is the bright accent.
  const accent = await page.locator(".wizard-overlay").evaluate((e) => getComputedStyle(e).getPropertyValue("--w-accent").trim());
  assert.equal(accent, "#7fbceb");
  const card = page.locator(".pick");
  await page.getByRole("button", { name: "Continue" }).click();
  assert.equal(await card.isDisabled(), true, "the development engine counts as installed");
  assert.equal(await card.evaluate((e) => getComputedStyle(e).opacity), "1");
  assert.equal(await card.locator(".pick-state").textContent(), "Installed");
  await page.getByRole("button", { name: "Skip setup" }).click();
  assert.equal(await page.locator(".wizard-overlay").count(), 0);
  const body = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(body, "rgb(15, 19, 24)");
});

// Nothing in the dialog is wider than its box, so it never scrolls sideways, and the dialog lies
// within the window; measured with everything that can open opened. The program's window is
// WebKit, which sizes what a box scrolls by its children's border boxes plus its own end padding,
// where Chromium takes their margin boxes: a child that reaches into its parent's padding (by a
// negative margin, say) scrolls sideways there and not here. So each element must also lie
// within its parent's content box.
for (const viewport of [
  { width: 820, height: 600 },
  { width: 1080, height: 800 },
]) {
  test(`the settings dialog fits a ${viewport.width}×${viewport.height} window with its agent block open`, async (t) => {
    const { page, backend } = await openApp(t, { viewport });
    await page.locator(".dot.ready").waitFor();
    await page.getByTitle("Settings").click();
    const info = JSON.parse(await backend.call("mcp_info", {}));
    assert.ok(info.ok && info.value.exe, "the build puts tesmar-mcp next to the back end, so the agent block shows");
    await page.getByText("Using Claude Code or another MCP client? Get the config").click();
    await page.locator(".mcp-snippet").waitFor();
    assert.equal(await page.locator(".modal details:not([open])").count(), 0);

    const misfits = await page.locator(".modal").evaluate((modal) => {
      const name = (e) => `${e.tagName.toLowerCase()}${e.className ? "." + e.className : ""}`;
      const found = [];
      for (const e of [modal, ...modal.querySelectorAll("*")]) {
        if (e.scrollWidth > e.clientWidth) found.push(`${name(e)} scrolls: ${e.scrollWidth} > ${e.clientWidth}`);
        if (e === modal) continue;
        const parent = e.parentElement;
        const style = getComputedStyle(parent);
        const outer = parent.getBoundingClientRect();
        const left = outer.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
        const right = outer.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
        const box = e.getBoundingClientRect();
        // Half a pixel for rounding.
        if (box.left < left - 0.5 || box.right > right + 0.5) {
          found.push(`${name(e)} at ${box.left}..${box.right} outside ${name(parent)}'s content ${left}..${right}`);
        }
      }
      return found;
    });
    assert.deepEqual(misfits, []);
    const box = await page.locator(".modal").evaluate((e) => e.getBoundingClientRect().toJSON());
    assert.ok(box.left >= 0 && box.top >= 0, JSON.stringify(box));
    assert.ok(box.right <= viewport.width && box.bottom <= viewport.height, JSON.stringify(box));
  });
}
