// The page's one way to the desktop shell. Everything else talks to the `Shell` interface, so
// tests hand the page a scripted stand-in instead of the window's bridge.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => void;

export interface DragDropEvent {
  payload: {
    type: "enter" | "over" | "drop" | "leave";
    paths?: string[];
    position?: { x: number; y: number };
  };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export interface SaveDialogOptions {
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export interface Shell {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<Unlisten>;
  onDragDrop(handler: (e: DragDropEvent) => void): Promise<Unlisten>;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
}

interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void): number;
}

declare global {
  interface Window {
    __SHELL__?: Bridge;
  }
}

type Target = { kind: "Any" } | { kind: "Webview"; label: string };

const DRAG_EVENTS = [
  ["shell:drag-enter", "enter"],
  ["shell:drag-over", "over"],
  ["shell:drag-drop", "drop"],
  ["shell:drag-leave", "leave"],
] as const;

// The bridge is looked up per call: it is injected before the page's script runs, and a
// missing bridge must surface as a failed command rather than as a crash at load time.
function bridge(): Bridge {
  const b = window.__SHELL__;
  if (!b) throw "the desktop shell is not available";
  return b;
}

async function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T;
}

async function listenOn<T>(
  event: string,
  target: Target,
  handler: (e: ShellEvent<T>) => void,
): Promise<Unlisten> {
  const callback = bridge().transformCallback((data) => handler(data as ShellEvent<T>));
  const eventId = await call<number>("plugin:event|listen", { event, target, handler: callback });
  return () => {
    void call("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

export const windowShell: Shell = {
  invoke: (cmd, args) => call(cmd, args ?? {}),
  listen: (event, handler) => listenOn(event, { kind: "Any" }, handler),
  async onDragDrop(handler) {
    const stops: Unlisten[] = [];
    try {
      for (const [event, type] of DRAG_EVENTS) {
        stops.push(
          await listenOn<DragDropEvent["payload"] | null>(event, { kind: "Webview", label: "main" }, (e) =>
            handler({ payload: { ...(e.payload ?? {}), type } }),
          ),
        );
      }
    } catch (err) {
      for (const stop of stops) stop();
      throw err;
    }
    return () => {
      for (const stop of stops) stop();
    };
  },
  openDialog: (options) => call("plugin:dialog|open", { options }),
  saveDialog: (options) => call("plugin:dialog|save", { options }),
};
