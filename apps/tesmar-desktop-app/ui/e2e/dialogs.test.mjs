// Every button of the settings dialog and of each step of the setup wizard can be reached whole,
// at the smallest window and at the opening size, with the fonts this system has; those that
// close the dialog or move on are in view as it opens, without scrolling.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { openApp, tempDir } from "./support.mjs";

const SIZES = [
  { width: 820, height: 600 },
  { width: 1080, height: 800 },
];

// A model host on 127.0.0.1 that takes every request and never answers: a started download
// stays running, so the wizard shows its progress row with the Pause button.
function stalledHost(t) {
  const server = createServer(() => {});
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)),
  );
}

// Reports the dialog's buttons that are not whole inside the window and inside every box of the
// dialog that clips them, or not what a click at their centre hits. With `scroll`, each button
// is first scrolled into view; `only` names the buttons to look at (all when absent).
function unreachableButtons(page, dialog, { scroll, only }) {
  return page.locator(dialog).evaluate(
    (root, [scroll, only]) => {
      const slack = 0.5;
      const problems = [];
      for (const button of root.querySelectorAll("button")) {
        const name = button.textContent.trim();
        if (only && !only.includes(name)) continue;
        if (scroll) button.scrollIntoView({ block: "nearest", inline: "nearest" });
        const box = button.getBoundingClientRect();
        const clips = [{ what: "the window", left: 0, top: 0, right: innerWidth, bottom: innerHeight }];
        for (let el = button.parentElement; el; el = el.parentElement) {
          if (getComputedStyle(el).overflow !== "visible" || el === root) {
            const r = el.getBoundingClientRect();
            const left = r.left + el.clientLeft;
            const top = r.top + el.clientTop;
            clips.push({ what: el.className, left, top, right: left + el.clientWidth, bottom: top + el.clientHeight });
          }
          if (el === root) break;
        }
        if (box.width === 0 || box.height === 0) problems.push(`"${name}" is not shown`);
        for (const c of clips) {
          const inside =
            box.left >= c.left - slack &&
            box.top >= c.top - slack &&
            box.right <= c.right + slack &&
            box.bottom <= c.bottom + slack;
          if (!inside) {
            problems.push(`"${name}" (${box.top}..${box.bottom}) is cut by ${c.what} (${c.top}..${c.bottom})`);
          }
        }
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        if (!hit || !button.contains(hit)) {
          problems.push(`a click on "${name}" hits ${hit ? hit.className || hit.tagName : "nothing in the window"}`);
        }
      }
      return problems;
    },
    [scroll, only],
  );
}

// `buttons` are all the dialog's buttons; those in `atOnce` (closing or moving on) must be in
// view without any scrolling, the others once scrolled to.
async function assertReachable(page, dialog, where, buttons, atOnce) {
  const names = await page.locator(`${dialog} button`).evaluateAll((els) => els.map((e) => e.textContent.trim()));
  assert.deepEqual(names.sort(), [...buttons, ...atOnce].sort(), `${where}: the buttons`);
  assert.deepEqual(await unreachableButtons(page, dialog, { scroll: false, only: atOnce }), [], `${where}, unscrolled`);
  assert.deepEqual(await unreachableButtons(page, dialog, { scroll: true }), [], where);
}

for (const size of SIZES) {
  test(`every dialog button can be reached at ${size.width}×${size.height}`, async (t) => {
    // No engine anywhere: the wizard opens by itself at this first start.
    const host = await stalledHost(t);
    const { page, backend } = await openApp(t, {
      viewport: size,
      backendArgs: ["--model-base-url", host],
      backendEnv: { TESMAR_MODEL_DIR: tempDir(t) },
    });
    const at = `${size.width}×${size.height}`;
    const wizard = page.locator(".wizard");
    await wizard.waitFor();
    await assertReachable(page, ".wizard", `Welcome at ${at}`, [], ["Skip setup", "Continue"]);

    await wizard.getByRole("button", { name: "Continue" }).click();
    await wizard.locator(".step.on", { hasText: "Downloads" }).waitFor();
    const card = wizard.locator(".pick");
    const cardText = () => card.textContent().then((text) => text.trim());
    await assertReachable(page, ".wizard", `Downloads at ${at}`, [await cardText()], [
      "Skip setup",
      "Back",
      "Download and continue",
    ]);

    await card.click();
    await wizard.locator(".dlrow").waitFor();
    await assertReachable(page, ".wizard", `Downloads while downloading at ${at}`, [await cardText(), "Pause"], [
      "Skip setup",
      "Back",
      "Continue",
    ]);

    await wizard.getByRole("button", { name: "Continue" }).click();
    await wizard.locator(".dl-note").waitFor();
    await assertReachable(page, ".wizard", `Ready at ${at}`, [], ["Skip setup", "Back", "Open Quellwise Tesmar"]);

    await wizard.getByRole("button", { name: "Open Quellwise Tesmar" }).click();
    await page.getByTitle("Settings").click();
    const modal = page.locator(".modal");
    await modal.waitFor();
    // With the server program found, the agent block has its buttons, one in the config section.
    const expected = ["Replay the setup wizard"];
    const info = JSON.parse(await backend.call("mcp_info", {}));
    if (info.ok && info.value.exe) {
      await modal.locator(".mcp-details summary").click();
      expected.push("Copy config", info.value.claudeConfigured ? "Disconnect" : "Connect to Claude Desktop");
    }
    await assertReachable(page, ".modal", `Settings at ${at}`, expected, ["Close"]);
  });
}
