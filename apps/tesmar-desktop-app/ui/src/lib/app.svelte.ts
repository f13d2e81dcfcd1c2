// All state of the page and the rules that change it. Components only read it and call these
// operations; the shell and the clipboard come in from outside so tests can script them.

import { reportDefaultPath } from "./format";
import { engineItem, type DownloadItem } from "./setup";
import { updateNotice } from "./notices";
import { MEDIA_FILTERS } from "./verdict";
import type { DragDropEvent, Shell, ShellEvent } from "./shell";
import type {
  AppSettings,
  BatchDonePayload,
  BatchProgressPayload,
  BatchRow,
  DownloadErrorPayload,
  DownloadProgressPayload,
  EngineStatus,
  McpInfo,
  ModelStatus,
  ProgressPayload,
  Report,
  ReportPayload,
  UpdateInfo,
} from "./types";

export interface ClipboardWriter {
  writeText(text: string): Promise<void>;
}

export type Phase = "idle" | "analyzing" | "done";
export type Tab = "check" | "batch";

// Rejections from the bridge are plain texts; anything else is turned into one.
export function errorMessage(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

interface HeldEvent {
  id: number;
  apply: () => void;
}

export class AppState {
  engineStatus = $state<EngineStatus>({ state: "loading", message: null });
  modelStatus = $state<ModelStatus | null>(null);
  engineDownloading = $state(false);
  downloadProgress = $state<DownloadProgressPayload | null>(null);
  isOnboarded = $state(true);
  onboardedLoaded = false;
  wizardOpen = $state(false);
  tab = $state<Tab>("check");
  phase = $state<Phase>("idle");
  analysisPath = $state<string | null>(null);
  jobId = 0;
  analysisProgress = $state<ProgressPayload | null>(null);
  // A report is shown and sent back as received, never edited, so it is not made deeply reactive.
  currentReport = $state.raw<Report | null>(null);
  reportWallS = $state<number | null>(null);
  saveState = $state<string | null>(null);
  aboutOpen = $state(false);
  batchRows = $state<BatchRow[]>([]);
  reportFolder = $state<string | null>(null);
  batchJobId = 0;
  batchRunning = $state(false);
  batchResult = $state<BatchDonePayload | null>(null);
  settingsOpen = $state(false);
  analytics = $state(true);
  checkUpdates = $state(true);
  updateInfo = $state<UpdateInfo | null>(null);
  updateDismissed = $state(false);
  mcpInfo = $state<McpInfo | null>(null);
  mcpMessage = $state("");
  errorText = $state<string | null>(null);

  engineReady = $derived(this.engineStatus.state === "ready" && !this.engineStatus.message);
  setupItems = $derived<DownloadItem[]>([
    engineItem(this.modelStatus, this.engineDownloading, this.downloadProgress),
  ]);
  notice = $derived(updateNotice(this.updateInfo, this.updateDismissed));
  bannerShown = $derived(
    this.modelStatus !== null && !this.modelStatus.installed && !this.modelStatus.devFallback,
  );

  private stops: (() => void)[] = [];
  private statusEvents = 0;
  // Job events can overtake the answer that names their job: those of a job not known yet are
  // held while a starting command is out, and applied once its answer names them.
  private startsOut = 0;
  private answeredIds = new Set<number>();
  private held: HeldEvent[] = [];

  constructor(
    private readonly shell: Shell,
    private readonly clipboard: ClipboardWriter,
  ) {}

  // Listeners go first so that nothing the back end sends while the page asks is lost.
  async start(): Promise<void> {
    await this.registerListeners();
    await this.loadStatus();
    await this.refreshModelStatus();
    await this.loadSettings();
    if (this.checkUpdates) void this.checkForUpdates();
  }

  dispose(): void {
    for (const stop of this.stops) stop();
    this.stops = [];
  }

  private async registerListeners(): Promise<void> {
    const on = <T>(event: string, handler: (payload: T) => void) =>
      this.shell.listen<T>(event, (e: ShellEvent<T>) => handler(e.payload));
    const registrations: (() => Promise<() => void>)[] = [
      () => on<EngineStatus>("tesmar:status", (p) => this.onStatus(p)),
      () => on<ProgressPayload>("tesmar:progress", (p) => this.jobEvent(p.id, () => this.onProgress(p))),
      () => on<ReportPayload>("tesmar:report", (p) => this.jobEvent(p.id, () => this.onReport(p))),
      () =>
        on<BatchProgressPayload>("tesmar:batch-progress", (p) =>
          this.jobEvent(p.id, () => this.onBatchProgress(p)),
        ),
      () => on<BatchDonePayload>("tesmar:batch-done", (p) => this.jobEvent(p.id, () => this.onBatchDone(p))),
      () => on<DownloadProgressPayload>("model:progress", (p) => this.onDownloadProgress(p)),
      () => on<unknown>("model:done", () => void this.onDownloadDone()),
      () => on<DownloadErrorPayload>("model:error", (p) => void this.onDownloadError(p)),
      () => this.shell.onDragDrop((e) => this.onDragDrop(e)),
    ];
    const stops: (() => void)[] = [];
    for (const register of registrations) {
      try {
        stops.push(await register());
      } catch {
        // A failed registration ends the registering silently; the ones before it stay.
        return;
      }
    }
    this.stops = stops;
  }

  private async loadStatus(): Promise<void> {
    const seen = this.statusEvents;
    try {
      const status = await this.shell.invoke<EngineStatus>("get_status");
      // A status event that came meanwhile is newer than this answer.
      if (this.statusEvents === seen) this.engineStatus = status;
    } catch {
      // The status stays "loading" until the first status event.
    }
  }

  private async loadSettings(): Promise<void> {
    try {
      const s = await this.shell.invoke<AppSettings>("get_settings");
      this.analytics = s?.analytics !== false;
      this.checkUpdates = s?.checkUpdates !== false;
    } catch {
      // Both preferences stay on.
    }
  }

  async refreshModelStatus(): Promise<void> {
    try {
      this.modelStatus = await this.shell.invoke<ModelStatus>("model_status");
      if (!this.onboardedLoaded) {
        this.onboardedLoaded = true;
        this.isOnboarded = await this.shell.invoke<boolean>("onboarded");
      }
    } catch {
      this.modelStatus = null;
      return;
    }
    this.maybeShowSetup();
  }

  async checkForUpdates(): Promise<void> {
    try {
      this.updateInfo = await this.shell.invoke<UpdateInfo>("check_updates");
    } catch {
      // No notice in this run.
    }
  }

  async saveSettings(): Promise<void> {
    const settings = { analytics: this.analytics, checkUpdates: this.checkUpdates };
    try {
      await this.shell.invoke("set_settings", { settings });
    } catch (e) {
      this.errorText = errorMessage(e);
    }
  }

  // ---- events ----

  private onStatus(status: EngineStatus): void {
    this.statusEvents++;
    this.engineStatus = status;
  }

  // Job ids start at 1, so the initial 0 of either kind never matches an event.
  private jobEvent(id: number, apply: () => void): void {
    if (id < 1) return;
    if (id === this.jobId || id === this.batchJobId) apply();
    else if (this.startsOut > 0 && !this.answeredIds.has(id)) this.held.push({ id, apply });
  }

  private onProgress(p: ProgressPayload): void {
    if (p.id === this.jobId) this.analysisProgress = p;
  }

  private onReport(p: ReportPayload): void {
    if (p.id !== this.jobId) return;
    if (p.cancelled) {
      this.resetCheck();
    } else if (p.ok && p.report) {
      this.currentReport = p.report;
      this.reportWallS = p.wallS;
      this.phase = "done";
    } else {
      this.phase = "idle";
      this.errorText = p.error ?? "Analysis failed.";
    }
  }

  private onBatchProgress(p: BatchProgressPayload): void {
    if (p.id !== this.batchJobId) return;
    const row = this.batchRows.find((r) => r.path === p.path);
    if (!row) return;
    row.ok = p.ok;
    row.band = p.band;
    row.error = p.error;
  }

  private onBatchDone(p: BatchDonePayload): void {
    if (p.id !== this.batchJobId) return;
    this.batchRunning = false;
    this.batchResult = p;
  }

  private onDownloadProgress(p: DownloadProgressPayload): void {
    this.downloadProgress = p;
  }

  private async onDownloadDone(): Promise<void> {
    this.engineDownloading = false;
    this.downloadProgress = null;
    await this.refreshModelStatus();
  }

  private async onDownloadError(p: DownloadErrorPayload): Promise<void> {
    this.engineDownloading = false;
    this.errorText = p.message;
    await this.refreshModelStatus();
  }

  private onDragDrop(e: DragDropEvent): void {
    const paths = e.payload.paths ?? [];
    if (e.payload.type !== "drop" || paths.length === 0) return;
    if (this.tab === "batch") {
      this.appendRows(paths);
    } else if (this.phase !== "analyzing") {
      void this.analyzePath(paths[0]);
    }
  }

  // A starting command's answer names its job: apply what was held for it. What no answer has
  // named is kept while another start is out (answers may come in any order), then dropped.
  private async startJob(cmd: string, args: Record<string, unknown>, known: (id: number) => void): Promise<void> {
    this.startsOut++;
    try {
      const id = await this.shell.invoke<number>(cmd, args);
      known(id);
      this.answeredIds.add(id);
      const held = this.held;
      this.held = held.filter((h) => h.id !== id);
      for (const h of held) if (h.id === id) h.apply();
    } finally {
      this.startsOut--;
      if (this.startsOut === 0) this.held = [];
    }
  }

  // ---- check tab ----

  async pickAndAnalyze(): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await this.shell.openDialog({ multiple: false, filters: MEDIA_FILTERS });
    } catch (e) {
      this.errorText = errorMessage(e);
      return;
    }
    if (typeof picked === "string") await this.analyzePath(picked);
  }

  async analyzePath(path: string): Promise<void> {
    this.errorText = null;
    this.currentReport = null;
    this.analysisProgress = null;
    this.saveState = null;
    this.analysisPath = path;
    this.phase = "analyzing";
    this.tab = "check";
    try {
      await this.startJob("analyze_file", { path }, (id) => (this.jobId = id));
    } catch (e) {
      this.phase = "idle";
      this.errorText = errorMessage(e);
    }
  }

  cancelAnalysis(): void {
    void this.shell.invoke("cancel_analysis").catch(() => {});
  }

  resetCheck(): void {
    this.phase = "idle";
    this.currentReport = null;
    this.analysisPath = null;
    this.analysisProgress = null;
    this.errorText = null;
    this.saveState = null;
  }

  async saveReport(): Promise<void> {
    const report = this.currentReport;
    if (!report) return;
    this.saveState = null;
    try {
      const out = await this.shell.saveDialog({
        defaultPath: reportDefaultPath(report.input),
        filters: [{ name: "Report", extensions: ["html"] }],
      });
      if (!out) return;
      await this.shell.invoke("export_report", { report, out });
      this.saveState = "saved";
      // The report is written: a session without a file manager to show it is no failure.
      void this.shell.invoke("reveal_path", { path: out }).catch(() => {});
    } catch (e) {
      this.saveState = errorMessage(e);
    }
  }

  // ---- batch tab ----

  private appendRows(paths: string[]): void {
    for (const path of paths) {
      if (!this.batchRows.some((r) => r.path === path)) {
        this.batchRows.push({ path, ok: null, band: null, error: null });
      }
    }
  }

  async addBatchFiles(): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await this.shell.openDialog({ multiple: true, filters: MEDIA_FILTERS });
    } catch (e) {
      this.errorText = errorMessage(e);
      return;
    }
    if (picked === null) return;
    this.appendRows(Array.isArray(picked) ? picked : [picked]);
    this.batchResult = null;
  }

  async chooseReportFolder(): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await this.shell.openDialog({ directory: true });
    } catch (e) {
      this.errorText = errorMessage(e);
      return;
    }
    const folder = Array.isArray(picked) ? picked[0] : picked;
    if (folder) this.reportFolder = folder;
  }

  async runBatch(): Promise<void> {
    const outDir = this.reportFolder;
    if (!outDir || this.batchRows.length === 0) return;
    this.errorText = null;
    this.batchResult = null;
    for (const row of this.batchRows) {
      row.ok = null;
      row.band = null;
      row.error = null;
    }
    this.batchRunning = true;
    const paths = this.batchRows.map((r) => r.path);
    try {
      await this.startJob("batch_run", { paths, outDir }, (id) => (this.batchJobId = id));
    } catch (e) {
      this.batchRunning = false;
      this.errorText = errorMessage(e);
    }
  }

  cancelBatch(): void {
    void this.shell.invoke("batch_cancel").catch(() => {});
  }

  clearBatch(): void {
    this.batchRows = [];
    this.batchResult = null;
  }

  openReportFolder(): void {
    if (this.reportFolder) void this.shell.invoke("reveal_path", { path: this.reportFolder }).catch(() => {});
  }

  // ---- engine download and first run ----

  maybeShowSetup(): void {
    if (this.isOnboarded || this.wizardOpen || !this.modelStatus) return;
    if (this.modelStatus.installed || this.modelStatus.devFallback) {
      this.finishSetup();
      return;
    }
    this.wizardOpen = true;
  }

  finishSetup(): void {
    const wasOpen = this.wizardOpen;
    this.wizardOpen = false;
    this.isOnboarded = true;
    void this.shell.invoke("set_onboarded", { on: true }).catch(() => {});
    if (wasOpen) void this.saveSettings();
  }

  async startEngineDownload(): Promise<void> {
    this.errorText = null;
    this.engineDownloading = true;
    try {
      await this.shell.invoke("download_model");
    } catch (e) {
      this.engineDownloading = false;
      this.errorText = errorMessage(e);
    }
  }

  pauseDownload(): void {
    void this.shell.invoke("cancel_download").catch(() => {});
  }

  // ---- settings, agents, updates ----

  openSettings(): void {
    if (this.settingsOpen) return;
    this.settingsOpen = true;
    void this.shell.invoke("settings_opened").catch(() => {});
    void this.loadMcpInfo();
  }

  closeSettings(): void {
    this.settingsOpen = false;
  }

  replayWizard(): void {
    this.settingsOpen = false;
    this.wizardOpen = true;
  }

  async loadMcpInfo(): Promise<void> {
    try {
      this.mcpInfo = await this.shell.invoke<McpInfo>("mcp_info");
    } catch {
      this.mcpInfo = null;
    }
  }

  async connectClaude(): Promise<void> {
    this.mcpMessage = "";
    try {
      await this.shell.invoke("mcp_add_claude");
    } catch (e) {
      this.mcpMessage = errorMessage(e);
      return;
    }
    await this.loadMcpInfo();
    this.mcpMessage = "Added. Restart Claude Desktop and the tools appear automatically.";
  }

  async disconnectClaude(): Promise<void> {
    this.mcpMessage = "";
    try {
      await this.shell.invoke("mcp_remove_claude");
    } catch (e) {
      this.mcpMessage = errorMessage(e);
      return;
    }
    await this.loadMcpInfo();
  }

  async copyMcpSnippet(): Promise<void> {
    const snippet = this.mcpInfo?.snippet;
    if (!snippet) return;
    try {
      await this.clipboard.writeText(snippet);
      this.mcpMessage = "Copied.";
    } catch {
      this.mcpMessage = "Copy failed. Select the snippet text and copy it manually.";
    }
  }

  setCheckUpdates(on: boolean): void {
    this.checkUpdates = on;
    void this.saveSettings();
  }

  setAnalytics(on: boolean): void {
    this.analytics = on;
    void this.saveSettings();
  }

  openUpdate(): void {
    const url = this.updateInfo?.url;
    if (url) void this.shell.invoke("open_update_url", { url }).catch(() => {});
  }

  dismissUpdate(): void {
    this.updateDismissed = true;
  }
}
