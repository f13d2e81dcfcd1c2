// Browser test support: the real page served by ui-test-host, the shell's real bridge script over
// an emulated WebKit message handler, program commands answered by the real back end
// (desktop-backend-harness), and the shell's own commands (events, dialogs) played here.

import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run through ctest)`);
  return value;
};

export function tempDir(t) {
  const dir = mkdtempSync(join(tmpdir(), "tesmar-ui-e2e-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A mono 16 kHz 16-bit WAV of a wavering tone, `seconds` long.
export function writeWav(path, seconds) {
  const rate = 16000;
  const samples = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write("RIFF", 0);
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write("WAVEfmt ", 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write("data", 36);
  buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) {
    const t = i / rate;
    const level = 0.2 + 0.6 * Math.abs(Math.sin(t * 0.7));
    buf.writeInt16LE(Math.round(12000 * level * Math.sin(2 * Math.PI * (180 + 40 * Math.sin(t * 3)) * t)), 44 + i * 2);
  }
  writeFileSync(path, buf);
}

// The page server; its port is the first line it prints.
async function startHost(t) {
  const host = spawn(need("UI_TEST_HOST"), [], { stdio: ["ignore", "pipe", "inherit"] });
  t.after(() => host.kill("SIGKILL"));
  const line = await new Promise((resolve, reject) => {
    const rl = createInterface({ input: host.stdout });
    rl.once("line", resolve);
    host.once("exit", (code) => reject(new Error(`ui-test-host exited with ${code}`)));
  });
  return `http://127.0.0.1:${Number(line)}`;
}

// The real back end, one JSON line per command and per event, with its own folders.
export class Backend {
  constructor(t, home, extraArgs = [], extraEnv = {}) {
    const env = {
      ...process.env,
      ...extraEnv,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      APPDATA: join(home, "appdata"),
      LOCALAPPDATA: join(home, "localappdata"),
    };
    if (!("TESMAR_MODEL_DIR" in extraEnv)) delete env.TESMAR_MODEL_DIR;
    for (const d of ["config", "data", "cache", "appdata", "localappdata"]) mkdirSync(join(home, d), { recursive: true });
    this.env = env;
    this.child = spawn(need("BACKEND_HARNESS"), extraArgs, { env, stdio: ["pipe", "pipe", "inherit"] });
    t.after(() => this.child.kill("SIGKILL"));
    this.nextId = 1;
    this.waiting = new Map();
    this.onEvent = () => {};
    this.events = [];
    createInterface({ input: this.child.stdout }).on("line", (text) => {
      const line = JSON.parse(text);
      if ("event" in line) {
        this.events.push(line);
        this.onEvent(line.event, line.payload);
      } else {
        const done = this.waiting.get(line.id);
        this.waiting.delete(line.id);
        done?.(line);
      }
    });
  }

  // Answers with the shell's envelope text.
  call(cmd, args) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, (line) =>
        resolve(JSON.stringify(line.ok ? { ok: true, value: line.value } : { ok: false, error: line.error })),
      );
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    });
  }
}

// What the page asked of the shell's own plugins.
class Plugins {
  constructor() {
    this.listeners = new Map();
    this.nextEventId = 1;
    this.dialogs = [];
    this.dialogCalls = [];
  }

  handle(cmd, args) {
    switch (cmd) {
      case "plugin:event|listen": {
        const id = this.nextEventId++;
        this.listeners.set(id, { event: args.event, handler: args.handler });
        return { ok: true, value: id };
      }
      case "plugin:event|unlisten":
        this.listeners.delete(args.eventId);
        return { ok: true, value: null };
      case "plugin:dialog|open":
      case "plugin:dialog|save": {
        this.dialogCalls.push({ cmd, options: args.options });
        if (this.dialogs.length === 0) return { ok: true, value: null };
        return { ok: true, value: this.dialogs.shift() };
      }
      default:
        return { ok: false, error: `plugin ${cmd.slice(7).split("|")[0]} not found` };
    }
  }

  handlersOf(event) {
    return [...this.listeners.entries()].filter(([, l]) => l.event === event);
  }
}

// A page on the real embedded document with the bridge and a back end behind it. Console errors,
// page errors and policy violations are collected and fail the test at its end.
export async function openApp(t, { backendArgs = [], backendEnv = {}, home, clipboard = false, viewport } = {}) {
  const base = await startHost(t);
  const bridge = execFileSync(need("UI_TEST_HOST"), ["--bridge"], { encoding: "utf8" });
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
  t.after(() => browser.close());
  const context = await browser.newContext({ viewport: viewport ?? { width: 1080, height: 800 } });
  // Waits for what the page shows run to a limit that only a hang reaches.
  context.setDefaultTimeout(60_000);
  if (clipboard) await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });

  const backend = new Backend(t, home ?? tempDir(t), backendArgs, backendEnv);
  const plugins = new Plugins();
  const problems = [];
  const page = await context.newPage();
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("dialog", (d) => {
    problems.push(`dialog: ${d.message()}`);
    void d.dismiss();
  });

  await page.exposeFunction("__tesmarPost", async (text) => {
    const { cmd, args } = JSON.parse(text);
    if (cmd.startsWith("plugin:")) return JSON.stringify(plugins.handle(cmd, args));
    return backend.call(cmd, args);
  });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`),
    );
    window.webkit = { messageHandlers: { shell: { postMessage: (text) => window.__tesmarPost(text) } } };
  });
  await page.addInitScript({ content: bridge });

  // Events reach the page in the order the back end sent them, one evaluation at a time.
  let chain = Promise.resolve();
  const deliver = (event, payload) => {
    for (const [id, { handler }] of plugins.handlersOf(event)) {
      chain = chain.then(() =>
        page
          .evaluate(([h, data]) => window.__SHELL__.runCallback(h, data), [handler, { event, id, payload }])
          .catch(() => {}),
      );
    }
    return chain;
  };
  backend.onEvent = (event, payload) => void deliver(event, payload);

  t.after(() => {
    if (problems.length) throw new Error(problems.join("\n"));
  });

  await page.goto(`${base}/`);
  return {
    base,
    page,
    backend,
    plugins,
    problems,
    deliver,
    drop: (paths) => deliver("shell:drag-drop", { paths, position: { x: 300, y: 300 } }),
    settled: () => chain,
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
