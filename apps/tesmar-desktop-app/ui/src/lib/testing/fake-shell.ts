// A scripted stand-in for the desktop shell: answers commands from a script (at once, later, or
// by failing), records every call, and sends events in whatever order a test chooses.

import type { DragDropEvent, OpenDialogOptions, SaveDialogOptions, Shell, ShellEvent } from "../shell";

type Answer = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

interface Deferred {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export class FakeShell implements Shell {
  readonly calls: Call[] = [];
  private answers = new Map<string, Answer>();
  private held = new Map<string, Deferred[]>();
  private holding = new Set<string>();
  private listeners = new Map<string, ((e: ShellEvent) => void)[]>();
  private dropHandlers: ((e: DragDropEvent) => void)[] = [];
  private nextEventId = 1;

  constructor(script: Record<string, unknown> = {}) {
    for (const [cmd, value] of Object.entries(script)) this.answer(cmd, value);
  }

  // A function answers per call; an Error instance or a `fail()` makes the call fail.
  answer(cmd: string, value: unknown): this {
    this.answers.set(cmd, typeof value === "function" ? (value as Answer) : () => value);
    return this;
  }

  fail(cmd: string, text: string): this {
    this.answers.set(cmd, () => {
      throw text;
    });
    return this;
  }

  // Calls of `cmd` wait until the test settles them with `settle`.
  hold(cmd: string): this {
    this.holding.add(cmd);
    return this;
  }

  settle(cmd: string, value: unknown, failed = false): void {
    const waiting = this.held.get(cmd)?.shift();
    if (!waiting) throw new Error(`no held call of ${cmd}`);
    if (failed) waiting.reject(value);
    else waiting.resolve(value);
  }

  pending(cmd: string): number {
    return this.held.get(cmd)?.length ?? 0;
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    if (this.holding.has(cmd)) {
      return new Promise<T>((resolve, reject) => {
        const list = this.held.get(cmd) ?? [];
        list.push({ resolve: resolve as (v: unknown) => void, reject });
        this.held.set(cmd, list);
      });
    }
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(answer(args) as T);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  async listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => void> {
    await this.invoke("plugin:event|listen", { event });
    const list = this.listeners.get(event) ?? [];
    list.push(handler as (e: ShellEvent) => void);
    this.listeners.set(event, list);
    return () => {
      this.listeners.set(
        event,
        (this.listeners.get(event) ?? []).filter((h) => h !== handler),
      );
    };
  }

  async onDragDrop(handler: (e: DragDropEvent) => void): Promise<() => void> {
    await this.invoke("plugin:event|listen", { event: "shell:drag-drop" });
    this.dropHandlers.push(handler);
    return () => {
      this.dropHandlers = this.dropHandlers.filter((h) => h !== handler);
    };
  }

  openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
    return this.invoke("plugin:dialog|open", { options });
  }

  saveDialog(options: SaveDialogOptions): Promise<string | null> {
    return this.invoke("plugin:dialog|save", { options });
  }

  listening(event: string): boolean {
    return (this.listeners.get(event)?.length ?? 0) > 0;
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h({ event, id: this.nextEventId++, payload });
  }

  drag(type: DragDropEvent["payload"]["type"], paths?: string[]): void {
    for (const h of this.dropHandlers) h({ payload: { type, paths, position: { x: 1, y: 1 } } });
  }
}

// Lets every answered command and its continuation run.
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

// The answers a healthy back end gives at start-up with the engine installed.
export function readyScript(): Record<string, unknown> {
  return {
    "plugin:event|listen": 1,
    get_status: { state: "ready", message: null },
    model_status: { installed: true, total: 765_287_840, received: 765_287_840, devFallback: false },
    onboarded: true,
    get_settings: { analytics: null, checkUpdates: null },
    check_updates: { latest: "0.6.0", url: null, notes: null, updateAvailable: false, updateRequired: false },
    set_onboarded: null,
    set_settings: null,
    settings_opened: null,
    mcp_info: { exe: null, claudeInstalled: false, claudeConfigured: false, snippet: null },
  };
}
