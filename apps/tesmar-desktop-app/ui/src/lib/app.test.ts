import { describe, expect, it } from "vitest";
import { AppState, type ClipboardWriter } from "./app.svelte";
import { FakeShell, flush, readyScript } from "./testing/fake-shell";
import { sampleReport } from "./testing/reports";

const EVENTS = [
  "tesmar:status",
  "tesmar:progress",
  "tesmar:report",
  "tesmar:batch-progress",
  "tesmar:batch-done",
  "model:progress",
  "model:done",
  "model:error",
  "shell:drag-drop",
];

const okClipboard: ClipboardWriter = { writeText: async () => {} };

async function started(shell: FakeShell, clipboard: ClipboardWriter = okClipboard): Promise<AppState> {
  const app = new AppState(shell, clipboard);
  await app.start();
  await flush();
  return app;
}

const missingEngine = { installed: false, total: 765_287_840, received: 0, devFallback: false };

describe("start-up", () => {
  it("listens to every event and the drop before its first command, then asks in order", async () => {
    const shell = new FakeShell(readyScript());
    const app = await started(shell);
    const listens = shell.callsOf("plugin:event|listen").map((c) => c.args.event);
    expect(listens).toEqual(EVENTS);
    expect(shell.commands().slice(EVENTS.length)).toEqual([
      "get_status",
      "model_status",
      "onboarded",
      "get_settings",
      "check_updates",
    ]);
    expect(app.engineReady).toBe(true);
    expect(app.wizardOpen).toBe(false);
    expect(app.errorText).toBeNull();
  });

  it.each([
    ["get_status", (a: AppState) => expect(a.engineStatus).toEqual({ state: "loading", message: null })],
    ["model_status", (a: AppState) => expect([a.modelStatus, a.isOnboarded, a.bannerShown]).toEqual([null, true, false])],
    ["onboarded", (a: AppState) => expect([a.modelStatus, a.isOnboarded, a.wizardOpen]).toEqual([null, true, false])],
    ["get_settings", (a: AppState) => expect([a.analytics, a.checkUpdates]).toEqual([true, true])],
    ["check_updates", (a: AppState) => expect(a.updateInfo).toBeNull()],
  ])("a failed %s is silent and leaves its initial value", async (cmd, check) => {
    const shell = new FakeShell({ ...readyScript(), model_status: missingEngine, onboarded: false });
    shell.fail(cmd, "boom");
    const app = await started(shell);
    check(app);
    expect(app.errorText).toBeNull();
    expect(shell.commands()).toContain("get_settings");
  });

  it("does not ask `onboarded` when `model_status` fails, and asks it once a later refresh works", async () => {
    const shell = new FakeShell({ ...readyScript(), onboarded: false });
    shell.fail("model_status", "no folder");
    const app = await started(shell);
    expect(shell.callsOf("onboarded")).toHaveLength(0);
    shell.answer("model_status", missingEngine);
    shell.emit("model:error", { message: "download cancelled" });
    await flush();
    expect(shell.callsOf("onboarded")).toHaveLength(1);
    expect(app.wizardOpen).toBe(true);
  });

  it("asks a failed `onboarded` only once and never opens the wizard by itself afterwards", async () => {
    const shell = new FakeShell({ ...readyScript(), model_status: missingEngine });
    shell.fail("onboarded", "denied");
    const app = await started(shell);
    shell.emit("model:done", {});
    await flush();
    expect(shell.callsOf("onboarded")).toHaveLength(1);
    expect(app.modelStatus).toEqual(missingEngine);
    expect(app.wizardOpen).toBe(false);
    expect(app.bannerShown).toBe(true);
  });

  it("stops registering at a failed listener but still asks what it shows", async () => {
    const shell = new FakeShell(readyScript());
    let n = 0;
    shell.answer("plugin:event|listen", () => {
      if (++n === 3) throw "not allowed";
      return n;
    });
    const app = await started(shell);
    expect(shell.listening("tesmar:progress")).toBe(true);
    expect(shell.listening("tesmar:report")).toBe(false);
    expect(shell.listening("model:error")).toBe(false);
    expect(app.engineReady).toBe(true);
  });

  it("keeps a status event that overtakes the `get_status` answer", async () => {
    const shell = new FakeShell(readyScript()).hold("get_status");
    const app = new AppState(shell, okClipboard);
    const done = app.start();
    await flush();
    shell.emit("tesmar:status", { state: "ready", message: null });
    shell.settle("get_status", { state: "loading", message: null });
    await done;
    expect(app.engineReady).toBe(true);
  });

  it.each([
    [{ analytics: false, checkUpdates: false }, false, false],
    [{ analytics: true, checkUpdates: null }, true, true],
    [{}, true, true],
    [null, true, true],
  ])("settings %j read as analytics=%s checkUpdates=%s", async (answer, analytics, checkUpdates) => {
    const shell = new FakeShell({ ...readyScript(), get_settings: answer });
    const app = await started(shell);
    expect([app.analytics, app.checkUpdates]).toEqual([analytics, checkUpdates]);
    expect(shell.callsOf("check_updates")).toHaveLength(checkUpdates ? 1 : 0);
  });

  it.each([
    [{ state: "ready", message: null }, true],
    [{ state: "ready", message: "" }, true],
    [{ state: "ready", message: "Analysis engine not installed yet" }, false],
    [{ state: "working", message: null }, false],
    [{ state: "loading", message: null }, false],
  ])("status %j makes the engine ready: %s", async (status, ready) => {
    const app = await started(new FakeShell(readyScript()));
    const shell = (app as unknown as { shell: FakeShell }).shell;
    shell.emit("tesmar:status", status);
    expect(app.engineReady).toBe(ready);
  });
});

describe("job events", () => {
  it("applies progress and report events that arrive before `analyze_file` answers", async () => {
    const shell = new FakeShell(readyScript()).hold("analyze_file");
    const app = await started(shell);
    shell.drag("drop", ["/a.wav", "/b.wav"]);
    await flush();
    expect(app.phase).toBe("analyzing");
    expect(shell.callsOf("analyze_file")[0].args).toEqual({ path: "/a.wav" });
    const report = sampleReport("/a.wav");
    shell.emit("tesmar:progress", { id: 4, done: 1, total: 3 });
    shell.emit("tesmar:report", { id: 4, ok: true, cancelled: false, report, wallS: 1.25, error: null });
    expect(app.phase).toBe("analyzing");
    shell.settle("analyze_file", 4);
    await flush();
    expect(app.phase).toBe("done");
    expect(app.currentReport).toBe(report);
    expect(app.reportWallS).toBe(1.25);
    expect(app.jobId).toBe(4);
  });

  it("ends a job whose failure report overtakes its answer", async () => {
    const shell = new FakeShell(readyScript()).hold("analyze_file");
    const app = await started(shell);
    void app.analyzePath("/x.wav");
    shell.emit("tesmar:report", {
      id: 1, ok: false, cancelled: false, report: null, wallS: null,
      error: "The analysis engine is still downloading. One moment.",
    });
    shell.settle("analyze_file", 1);
    await flush();
    expect(app.phase).toBe("idle");
    expect(app.errorText).toBe("The analysis engine is still downloading. One moment.");
  });

  it("ignores events of earlier jobs and of jobs it did not start", async () => {
    const shell = new FakeShell({ ...readyScript(), analyze_file: 7 });
    const app = await started(shell);
    await app.analyzePath("/x.wav");
    for (const id of [6, 8, 0]) {
      shell.emit("tesmar:progress", { id, done: 1, total: 2 });
      shell.emit("tesmar:report", { id, ok: false, cancelled: false, report: null, wallS: null, error: "old" });
      shell.emit("tesmar:batch-done", { id, done: 0, total: 1, cancelled: false });
    }
    expect(app.phase).toBe("analyzing");
    expect(app.analysisProgress).toBeNull();
    expect(app.errorText).toBeNull();
    expect(app.batchResult).toBeNull();
  });

  it("drops held events that the answer does not name", async () => {
    const shell = new FakeShell(readyScript()).hold("analyze_file");
    const app = await started(shell);
    void app.analyzePath("/x.wav");
    shell.emit("tesmar:report", { id: 3, ok: false, cancelled: false, report: null, wallS: null, error: "stale" });
    shell.settle("analyze_file", 5);
    await flush();
    shell.emit("tesmar:progress", { id: 5, done: 2, total: 9 });
    expect(app.errorText).toBeNull();
    expect(app.phase).toBe("analyzing");
    expect(app.analysisProgress).toEqual({ id: 5, done: 2, total: 9 });
  });

  it("keeps a batch's early events and ends the batch with them", async () => {
    const shell = new FakeShell({ ...readyScript(), "plugin:dialog|open": "/out" }).hold("batch_run");
    const app = await started(shell);
    app.tab = "batch";
    shell.drag("drop", ["/a.wav", "/b.wav"]);
    await app.chooseReportFolder();
    void app.runBatch();
    const fail = "The analysis engine is still downloading. One moment.";
    shell.emit("tesmar:batch-progress", { id: 2, index: 0, total: 2, path: "/a.wav", ok: false, band: null, error: fail });
    shell.emit("tesmar:batch-progress", { id: 2, index: 1, total: 2, path: "/b.wav", ok: false, band: null, error: fail });
    shell.emit("tesmar:batch-done", { id: 2, done: 0, total: 2, cancelled: false });
    shell.settle("batch_run", 2);
    await flush();
    expect(app.batchRunning).toBe(false);
    expect(app.batchResult).toEqual({ id: 2, done: 0, total: 2, cancelled: false });
    expect(app.batchRows.map((r) => r.error)).toEqual([fail, fail]);
  });

  it("keeps each job's early events when both starting answers come late and out of order", async () => {
    const shell = new FakeShell({ ...readyScript(), "plugin:dialog|open": "/out" }).hold("batch_run").hold("analyze_file");
    const app = await started(shell);
    app.tab = "batch";
    shell.drag("drop", ["/a.wav"]);
    await app.chooseReportFolder();
    void app.runBatch();
    void app.analyzePath("/solo.wav");
    shell.emit("tesmar:batch-done", { id: 3, done: 1, total: 1, cancelled: false });
    shell.emit("tesmar:report", { id: 4, ok: false, cancelled: false, report: null, wallS: null, error: "no audio" });
    shell.settle("analyze_file", 4);
    await flush();
    expect([app.phase, app.errorText, app.batchRunning]).toEqual(["idle", "no audio", true]);
    shell.settle("batch_run", 3);
    await flush();
    expect([app.batchRunning, app.batchResult?.done]).toEqual([false, 1]);
  });

  it("leaves the check tab alone for a batch's progress", async () => {
    const shell = new FakeShell({ ...readyScript(), analyze_file: 2, batch_run: 1, "plugin:dialog|open": "/out" });
    const app = await started(shell);
    app.tab = "batch";
    shell.drag("drop", ["/a.wav"]);
    await app.chooseReportFolder();
    await app.runBatch();
    await app.analyzePath("/solo.wav");
    shell.emit("tesmar:progress", { id: 1, done: 1, total: 5 });
    expect(app.analysisProgress).toBeNull();
    shell.emit("tesmar:progress", { id: 2, done: 1, total: 5 });
    expect(app.analysisProgress).toEqual({ id: 2, done: 1, total: 5 });
  });
});

describe("check tab", () => {
  async function analyzing(): Promise<[AppState, FakeShell]> {
    const shell = new FakeShell({ ...readyScript(), analyze_file: 1 });
    const app = await started(shell);
    await app.analyzePath("C:\\rec\\call.mp3");
    return [app, shell];
  }
  const failed = (error: string | null) => ({ id: 1, ok: false, cancelled: false, report: null, wallS: null, error });

  it.each([
    [null, "Analysis failed."],
    ["", ""],
    ["decode: no audio stream", "decode: no audio stream"],
  ])("a failed report with error %j shows %j", async (error, shown) => {
    const [app, shell] = await analyzing();
    shell.emit("tesmar:report", failed(error));
    expect(app.phase).toBe("idle");
    expect(app.errorText).toBe(shown);
    expect(app.analysisPath).toBe("C:\\rec\\call.mp3");
  });

  it("a cancelled report returns to the drop zone and clears an older error", async () => {
    const [app, shell] = await analyzing();
    app.errorText = "older";
    app.cancelAnalysis();
    expect(app.phase).toBe("analyzing");
    shell.emit("tesmar:report", { id: 1, ok: false, cancelled: true, report: null, wallS: null, error: null });
    expect([app.phase, app.errorText, app.analysisPath]).toEqual(["idle", null, null]);
    expect(shell.commands()).toContain("cancel_analysis");
  });

  it("a failed `analyze_file` goes back to idle with its text", async () => {
    const shell = new FakeShell(readyScript()).fail("analyze_file", "worker is not running");
    const app = await started(shell);
    await app.analyzePath("/x.wav");
    expect([app.phase, app.errorText, app.analysisPath]).toEqual(["idle", "worker is not running", "/x.wav"]);
  });

  it("ignores drops while analysing and replaces a shown report", async () => {
    const [app, shell] = await analyzing();
    shell.drag("drop", ["/other.wav"]);
    expect(shell.callsOf("analyze_file")).toHaveLength(1);
    shell.emit("tesmar:report", { id: 1, ok: true, cancelled: false, report: sampleReport(), wallS: 2, error: null });
    shell.answer("analyze_file", 2);
    shell.drag("enter", ["/other.wav"]);
    shell.drag("drop", []);
    expect(app.phase).toBe("done");
    shell.drag("drop", ["/other.wav"]);
    await flush();
    expect([app.phase, app.currentReport, app.jobId]).toEqual(["analyzing", null, 2]);
  });

  it("starts an analysis from a drop behind the settings dialog without a ready engine", async () => {
    const shell = new FakeShell({ ...readyScript(), get_status: { state: "loading", message: null }, analyze_file: 1 });
    const app = await started(shell);
    app.openSettings();
    shell.drag("drop", ["/x.wav"]);
    await flush();
    expect([app.phase, app.settingsOpen]).toEqual(["analyzing", true]);
  });

  it("saves through the dialog, the export and the reveal, and shows what failed", async () => {
    const [app, shell] = await analyzing();
    const report = sampleReport("/home/a/rec/call.mp3");
    shell.emit("tesmar:report", { id: 1, ok: true, cancelled: false, report, wallS: 2, error: null });
    shell.answer("plugin:dialog|save", "/out/call.html").answer("export_report", null).answer("reveal_path", null);
    await app.saveReport();
    expect(shell.callsOf("plugin:dialog|save")[0].args).toEqual({
      options: {
        defaultPath: "/home/a/rec/call (voice analysis).html",
        filters: [{ name: "Report", extensions: ["html"] }],
      },
    });
    expect(shell.callsOf("export_report")[0].args).toEqual({ report, out: "/out/call.html" });
    expect(shell.callsOf("reveal_path")[0].args).toEqual({ path: "/out/call.html" });
    expect(app.saveState).toBe("saved");

    // The file is written even when no file manager shows it: that stays a success.
    shell.fail("reveal_path", "no file manager answered");
    await app.saveReport();
    await flush();
    expect(shell.callsOf("reveal_path")).toHaveLength(2);
    expect([app.saveState, app.errorText]).toEqual(["saved", null]);
    shell.hold("reveal_path");
    await app.saveReport();
    expect([app.saveState, shell.pending("reveal_path")]).toEqual(["saved", 1]);

    shell.fail("export_report", "invalid args `report`");
    await app.saveReport();
    expect(app.saveState).toBe("invalid args `report`");

    for (const cancelled of [null, ""]) {
      shell.answer("plugin:dialog|save", cancelled);
      const exports = shell.callsOf("export_report").length;
      await app.saveReport();
      expect(shell.callsOf("export_report")).toHaveLength(exports);
      expect(app.saveState).toBeNull();
    }
  });

  it("reset keeps the wall time, the job id and the about toggle", async () => {
    const [app, shell] = await analyzing();
    shell.emit("tesmar:report", { id: 1, ok: true, cancelled: false, report: sampleReport(), wallS: 3.5, error: null });
    app.aboutOpen = true;
    app.resetCheck();
    expect([app.phase, app.currentReport, app.reportWallS, app.jobId, app.aboutOpen]).toEqual([
      "idle", null, 3.5, 1, true,
    ]);
  });

  it("opens a single-file dialog with the media filters and analyses its answer", async () => {
    const shell = new FakeShell({ ...readyScript(), "plugin:dialog|open": "/picked.mp3", analyze_file: 1 });
    const app = await started(shell);
    await app.pickAndAnalyze();
    const opts = shell.callsOf("plugin:dialog|open")[0].args.options as { multiple: boolean; filters: unknown[] };
    expect(opts.multiple).toBe(false);
    expect(opts.filters).toHaveLength(2);
    expect(app.analysisPath).toBe("/picked.mp3");
  });
});

describe("batch tab", () => {
  async function listed(paths: string[]): Promise<[AppState, FakeShell]> {
    const shell = new FakeShell({ ...readyScript(), "plugin:dialog|open": "/reports", batch_run: 3, batch_cancel: null });
    const app = await started(shell);
    app.tab = "batch";
    shell.drag("drop", paths);
    await app.chooseReportFolder();
    return [app, shell];
  }

  it("adds each exact path once, from drops and from the dialog", async () => {
    const [app, shell] = await listed(["/a.wav", "/A.wav", "/a.wav"]);
    shell.answer("plugin:dialog|open", ["/b.wav", "/a.wav"]);
    app.batchResult = { id: 1, done: 1, total: 1, cancelled: false };
    shell.drag("drop", ["/c.wav"]);
    expect(app.batchResult).not.toBeNull();
    await app.addBatchFiles();
    expect(app.batchRows.map((r) => r.path)).toEqual(["/a.wav", "/A.wav", "/c.wav", "/b.wav"]);
    expect(app.batchResult).toBeNull();
    expect(app.tab).toBe("batch");
  });

  it("runs every row afresh, marks the first matching row, and ends on its own done event", async () => {
    const [app, shell] = await listed(["/a.wav", "/b.wav", "/c.wav"]);
    app.batchRows[0].band = "inconclusive";
    await app.runBatch();
    expect(shell.callsOf("batch_run")[0].args).toEqual({ paths: ["/a.wav", "/b.wav", "/c.wav"], outDir: "/reports" });
    expect(app.batchRows[0].band).toBeNull();
    expect(app.batchRunning).toBe(true);
    shell.drag("drop", ["/late.wav"]);
    shell.emit("tesmar:batch-progress", { id: 3, index: 0, total: 3, path: "/a.wav", ok: true, band: "consistent_with_genuine", error: null });
    shell.emit("tesmar:batch-progress", { id: 3, index: 9, total: 3, path: "/zzz.wav", ok: true, band: "inconclusive", error: null });
    app.cancelBatch();
    expect(app.batchRunning).toBe(true);
    shell.emit("tesmar:batch-done", { id: 3, done: 1, total: 3, cancelled: true });
    expect(app.batchRunning).toBe(false);
    expect(app.batchRows.map((r) => r.band)).toEqual(["consistent_with_genuine", null, null, null]);
    expect(app.batchResult?.cancelled).toBe(true);
  });

  it("a rejected run shows its text and leaves the rows reset", async () => {
    const [app, shell] = await listed(["/a.wav"]);
    app.batchRows[0].ok = false;
    shell.fail("batch_run", "worker is not running");
    await app.runBatch();
    expect([app.batchRunning, app.errorText, app.batchRows[0].ok]).toEqual([false, "worker is not running", null]);
  });

  it("does not run without rows or without a folder", async () => {
    const shell = new FakeShell({ ...readyScript(), batch_run: 1 });
    const app = await started(shell);
    await app.runBatch();
    app.tab = "batch";
    shell.drag("drop", ["/a.wav"]);
    await app.runBatch();
    expect(shell.callsOf("batch_run")).toHaveLength(0);
  });

  it("clear keeps the folder; reveal asks for the folder of the moment", async () => {
    const [app, shell] = await listed(["/a.wav"]);
    shell.answer("reveal_path", null);
    app.clearBatch();
    app.openReportFolder();
    expect([app.batchRows.length, app.reportFolder]).toEqual([0, "/reports"]);
    expect(shell.callsOf("reveal_path")[0].args).toEqual({ path: "/reports" });
  });
});

describe("engine download and first run", () => {
  it.each([
    [true, missingEngine, false, 0],
    [false, { ...missingEngine, installed: true }, false, 1],
    [false, { ...missingEngine, devFallback: true }, false, 1],
    [false, missingEngine, true, 0],
  ])("onboarded=%s with %j opens the wizard: %s", async (onboarded, model, wizard, markers) => {
    const shell = new FakeShell({ ...readyScript(), onboarded, model_status: model });
    const app = await started(shell);
    expect(app.wizardOpen).toBe(wizard);
    expect(shell.callsOf("set_onboarded")).toHaveLength(markers);
    expect(shell.callsOf("set_settings")).toHaveLength(0);
    expect(app.bannerShown).toBe(!model.installed && !model.devFallback);
  });

  it("finishing an open wizard writes the marker and saves the preferences as ticked", async () => {
    const shell = new FakeShell({ ...readyScript(), onboarded: false, model_status: missingEngine });
    const app = await started(shell);
    app.analytics = false;
    app.finishSetup();
    await flush();
    expect([app.wizardOpen, app.isOnboarded]).toEqual([false, true]);
    expect(shell.callsOf("set_onboarded")[0].args).toEqual({ on: true });
    expect(shell.callsOf("set_settings")[0].args).toEqual({ settings: { analytics: false, checkUpdates: true } });
  });

  it("a failed save at the end shows its text but still closes and marks", async () => {
    const shell = new FakeShell({ ...readyScript(), onboarded: false, model_status: missingEngine });
    shell.fail("set_settings", "disk full").fail("set_onboarded", "read-only");
    const app = await started(shell);
    app.finishSetup();
    await flush();
    expect([app.wizardOpen, app.errorText]).toEqual([false, "disk full"]);
  });

  it("runs the download cycle with a pause and keeps the last progress", async () => {
    const shell = new FakeShell({ ...readyScript(), onboarded: false, model_status: missingEngine, cancel_download: null }).hold(
      "download_model",
    );
    const app = await started(shell);
    app.errorText = "old";
    void app.startEngineDownload();
    expect([app.engineDownloading, app.errorText]).toEqual([true, null]);
    expect(app.setupItems[0].downloading).toBe(true);
    expect(app.setupItems[0].progress).toBe(0);
    shell.settle("download_model", null);
    shell.emit("model:progress", { received: 191_321_960, total: 765_287_840 });
    expect(app.setupItems[0].progress).toBeCloseTo(0.25);
    app.pauseDownload();
    shell.emit("model:progress", { received: 200_000_000, total: 765_287_840 });
    expect(app.engineDownloading).toBe(true);
    const partial = { ...missingEngine, received: 200_000_000 };
    shell.answer("model_status", partial);
    shell.emit("model:error", { message: "download cancelled" });
    await flush();
    expect(shell.commands()).toContain("cancel_download");
    expect([app.engineDownloading, app.errorText]).toEqual([false, "download cancelled"]);
    expect(app.downloadProgress).toEqual({ received: 200_000_000, total: 765_287_840 });
    expect(app.modelStatus).toEqual(partial);
    expect(app.wizardOpen).toBe(true);

    shell.answer("model_status", { ...missingEngine, installed: true, received: 765_287_840 });
    shell.emit("model:done", {});
    await flush();
    expect([app.engineDownloading, app.downloadProgress, app.bannerShown]).toEqual([false, null, false]);
    expect(app.setupItems[0].installed).toBe(true);
  });

  it("a rejected download start shows its text and offers the download again", async () => {
    const shell = new FakeShell({ ...readyScript(), model_status: missingEngine });
    shell.fail("download_model", "a download is already in progress");
    const app = await started(shell);
    await app.startEngineDownload();
    expect([app.engineDownloading, app.errorText]).toEqual([false, "a download is already in progress"]);
  });

  it("replaying the wizard closes settings and finishing it saves again", async () => {
    const shell = new FakeShell(readyScript());
    const app = await started(shell);
    app.openSettings();
    app.replayWizard();
    expect([app.settingsOpen, app.wizardOpen]).toEqual([false, true]);
    app.finishSetup();
    await flush();
    expect(shell.callsOf("set_settings")).toHaveLength(1);
    expect(shell.callsOf("set_onboarded")).toHaveLength(1);
  });
});

describe("settings and agents", () => {
  const found = { exe: "C:\\app\\tesmar-mcp.exe", claudeInstalled: true, claudeConfigured: false, snippet: "{\n  \"mcpServers\": {}\n}" };

  it("each opening records it and reloads the agent info, ignoring a failed record", async () => {
    const shell = new FakeShell({ ...readyScript(), mcp_info: found }).fail("settings_opened", "offline");
    const app = await started(shell);
    app.openSettings();
    await flush();
    app.closeSettings();
    app.openSettings();
    await flush();
    const tail = shell.commands().filter((c) => c === "settings_opened" || c === "mcp_info");
    expect(tail).toEqual(["settings_opened", "mcp_info", "settings_opened", "mcp_info"]);
    expect(app.mcpInfo).toEqual(found);
  });

  it("connect says it was added even when reloading the info fails", async () => {
    const shell = new FakeShell({ ...readyScript(), mcp_add_claude: null }).fail("mcp_info", "x");
    const app = await started(shell);
    app.mcpInfo = found;
    await app.connectClaude();
    expect(app.mcpInfo).toBeNull();
    expect(app.mcpMessage).toBe("Added. Restart Claude Desktop and the tools appear automatically.");
  });

  it("a failed connect shows its text and does not reload", async () => {
    const text = "claude_desktop_config.json is not a JSON object; not touching it";
    const shell = new FakeShell({ ...readyScript(), mcp_info: found }).fail("mcp_add_claude", text);
    const app = await started(shell);
    await app.connectClaude();
    expect(app.mcpMessage).toBe(text);
    expect(shell.callsOf("mcp_info")).toHaveLength(0);
  });

  it("a successful disconnect clears the message", async () => {
    const shell = new FakeShell({ ...readyScript(), mcp_info: found, mcp_remove_claude: null });
    const app = await started(shell);
    app.mcpMessage = "Copied.";
    await app.disconnectClaude();
    expect(app.mcpMessage).toBe("");
    expect(shell.callsOf("mcp_info")).toHaveLength(1);
  });

  it("copies the snippet or says how to copy it by hand", async () => {
    const written: string[] = [];
    let refuse = false;
    const clipboard = {
      writeText: async (t: string) => {
        if (refuse) throw new Error("denied");
        written.push(t);
      },
    };
    const app = await started(new FakeShell(readyScript()), clipboard);
    await app.copyMcpSnippet();
    expect(app.mcpMessage).toBe("");
    app.mcpInfo = found;
    await app.copyMcpSnippet();
    expect([written, app.mcpMessage]).toEqual([[found.snippet], "Copied."]);
    refuse = true;
    await app.copyMcpSnippet();
    expect(app.mcpMessage).toBe("Copy failed. Select the snippet text and copy it manually.");
  });

  it("each preference change sends both flags and shows a failed save", async () => {
    const shell = new FakeShell(readyScript());
    const app = await started(shell);
    app.setCheckUpdates(false);
    app.setAnalytics(false);
    await flush();
    expect(shell.callsOf("set_settings").map((c) => c.args.settings)).toEqual([
      { analytics: true, checkUpdates: false },
      { analytics: false, checkUpdates: false },
    ]);
    shell.fail("set_settings", "permission denied");
    app.setAnalytics(true);
    await flush();
    expect([app.analytics, app.errorText]).toEqual([true, "permission denied"]);
  });

  it("opens the update page only when there is an address", async () => {
    const shell = new FakeShell({ ...readyScript(), open_update_url: null });
    const app = await started(shell);
    app.openUpdate();
    app.updateInfo = { latest: "0.7.0", url: "", notes: null, updateAvailable: true, updateRequired: false };
    app.openUpdate();
    app.updateInfo = { ...app.updateInfo, url: "https://example.invalid/get" };
    app.openUpdate();
    expect(shell.callsOf("open_update_url").map((c) => c.args)).toEqual([{ url: "https://example.invalid/get" }]);
  });

  it("shows the required-update overlay over the bar and hides the bar for good on Later", async () => {
    const shell = new FakeShell({
      ...readyScript(),
      check_updates: { latest: "0.7.0", url: null, notes: null, updateAvailable: true, updateRequired: false },
    });
    const app = await started(shell);
    expect(app.notice).toBe("available");
    app.dismissUpdate();
    expect(app.notice).toBeNull();
    app.updateInfo = { ...app.updateInfo!, updateRequired: true };
    expect(app.notice).toBe("required");
  });
});
