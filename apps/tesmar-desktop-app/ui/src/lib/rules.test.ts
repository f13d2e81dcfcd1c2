import { describe, expect, it } from "vitest";
import { analysisSummary, bandText, MEDIA_FILTERS, provenanceView, segmentColor, segmentTooltip } from "./verdict";
import { advance, bannerProgress, cardDisabled, cardState, engineItem, pickItem, readyNote, wizardView, type DownloadItem } from "./setup";
import { batchSummary, rowMarker, runLabel, updateBarText, updateNotice, updateOverlayText } from "./notices";
import { drawWaveform, WAVE_COLOR } from "./waveform";
import type { UpdateInfo } from "./types";

describe("timeline bands", () => {
  it.each([
    [-2.0001, "var(--error)"],
    [-2, "var(--warn)"],
    [null, "var(--warn)"],
    [0.9999, "var(--warn)"],
    [1, "var(--neutral)"],
    [2.9999, "var(--neutral)"],
    [3, "var(--ok)"],
    [Number.NaN, "var(--neutral)"],
  ])("llr %s is %s", (llr, color) => {
    expect(segmentColor(llr)).toBe(color);
  });

  it("tooltips read start to end and the phrase", () => {
    expect(segmentTooltip({ start_s: 2.01875, dur_s: 4.0375, llr: 2 })).toBe("0:02 to 0:06: unclear");
    expect(segmentTooltip({ start_s: 0, dur_s: 4.0375, llr: -5 })).toBe("0:00 to 0:04: strongly resembles a generated voice");
  });

  it("an unknown band reads as inconclusive", () => {
    expect(bandText("made_up").label).toBe("Inconclusive");
    expect(bandText("consistent_with_genuine").explain.endsWith("evidence below.")).toBe(true);
  });

  it("offers audio then video extensions, then all files", () => {
    expect(MEDIA_FILTERS[0].extensions).toHaveLength(21);
    expect(MEDIA_FILTERS[0].extensions.slice(0, 2)).toEqual(["mp3", "wav"]);
    expect(MEDIA_FILTERS[1]).toEqual({ name: "All files", extensions: ["*"] });
  });

  it.each([
    [4, null, "4 four second parts analyzed. Hover a timeline block for details."],
    [1, 0, "1 four second parts analyzed. Hover a timeline block for details."],
    [9, 2.35, "9 four second parts analyzed in 2.4 seconds. Hover a timeline block for details."],
  ])("summary of %s parts in %s s", (n, wall, text) => {
    expect(analysisSummary(n, wall)).toBe(text);
  });
});

describe("provenance rows", () => {
  it("lists only non-empty values, in order, and never the detail", () => {
    const v = provenanceView({ state: "valid", generator: "Cam", title: "", issuer: "Maker", ai_generated: false, signer_unverified: true });
    expect(v.rows).toEqual([["Created by", "Cam"], ["Signed by", "Maker"]]);
    expect(v.flag?.tone).toBe("good");
    expect(v.unverified).toBe(true);
    expect(provenanceView({ state: "valid", generator: null, title: null, issuer: null, ai_generated: true }).rows).toEqual([]);
    expect(provenanceView({ state: "invalid", detail: "secret" }).flag?.text).toContain("present but broken");
    expect(JSON.stringify(provenanceView({ state: "unreadable", detail: "secret" }))).not.toContain("secret");
    expect(provenanceView({ state: "weird" }).line).toContain("No Content Credentials found.");
  });
});

describe("setup wizard rules", () => {
  const model = { installed: false, total: 765_287_840, received: 191_321_960, devFallback: false };
  const item = (over: Partial<DownloadItem> = {}): DownloadItem => ({ ...engineItem(model, false, null), ...over });

  it("builds the engine card from what is known", () => {
    expect(engineItem(null, false, null)).toMatchObject({ size: "…", installed: false, progress: null });
    expect(engineItem(model, false, null).progress).toBeCloseTo(0.25);
    expect(engineItem(model, true, { received: 0, total: 0 }).progress).toBeCloseTo(0.25);
    expect(engineItem(model, true, { received: 382_643_920, total: 765_287_840 }).progress).toBeCloseTo(0.5);
    expect(engineItem({ ...model, devFallback: true }, false, null).installed).toBe(true);
    expect(engineItem({ ...model, total: 0 }, false, null).progress).toBeNull();
  });

  it.each([
    [item({ installed: true }), "Installed"],
    [item({ downloading: true }), "25%"],
    [item({ downloading: true, progress: null }), "…"],
    [item({ note: "later" }), "765 MB · later"],
    [item(), "765 MB · click to download"],
  ])("card state %#", (it_, text) => {
    expect(cardState(it_)).toBe(text);
  });

  it("downloads what is missing only on the Downloads step, then moves on", () => {
    const asked: string[] = [];
    const ask = (id: string) => asked.push(id);
    expect(advance(0, [item()], ask)).toBe(1);
    expect(advance(1, [item({ downloading: true })], ask)).toBe(2);
    expect(advance(1, [item({ installed: true })], ask)).toBe(2);
    expect(advance(1, [item({ id: "opt", optional: true }), item()], ask)).toBe(2);
    expect(asked).toEqual(["engine"]);
  });

  it("a card starts its download only when nothing downloads", () => {
    const asked: string[] = [];
    const other = item({ id: "other" });
    pickItem(other, [other, item({ downloading: true })], (id) => asked.push(id));
    pickItem(item({ installed: true }), [item({ installed: true })], (id) => asked.push(id));
    pickItem(other, [other], (id) => asked.push(id));
    expect(asked).toEqual(["other"]);
    expect(cardDisabled(other, wizardView([other, item({ downloading: true })]))).toBe(true);
  });

  it("the Ready note tells a running or a missing download, never an optional one", () => {
    expect(readyNote("Quellwise Tesmar", wizardView([item({ downloading: true })]))).toBe(
      "Downloading Analysis engine: 25%. It keeps going after you close this.",
    );
    expect(readyNote("Quellwise Tesmar", wizardView([item()]))).toBe(
      "Analysis engine is not downloaded yet. Quellwise Tesmar offers it again when you need it, or from Settings.",
    );
    expect(readyNote("X", wizardView([item({ installed: true }), item({ id: "o", optional: true })]))).toBeNull();
  });

  it("the banner counts bytes while downloading", () => {
    expect(bannerProgress(null)).toBe("Downloading the analysis engine ");
    expect(bannerProgress({ received: 765_287_840, total: 765_287_840 })).toBe(
      "Downloading the analysis engine · 765 MB of 765 MB",
    );
  });
});

describe("batch texts", () => {
  const row = { path: "/a", ok: null, band: null, error: null };
  it.each([
    [{ ...row, band: "strong_synthetic_indicators", ok: false, error: "write" }, false, { kind: "chip", className: "bad-chip", text: "AI voice signs", tooltip: null }],
    [{ ...row, band: "consistent_with_genuine" }, true, { kind: "chip", className: "good-chip", text: "looks genuine", tooltip: null }],
    [{ ...row, ok: false, error: "bad file" }, true, { kind: "chip", className: "bad-chip", text: "failed", tooltip: "bad file" }],
    [row, true, { kind: "waiting" }],
    [row, false, null],
  ] as const)("marker %#", (r, running, marker) => {
    expect(rowMarker(r, running)).toEqual(marker);
  });

  it("labels the run and sums up", () => {
    expect([0, 1, 2].map(runLabel)).toEqual(["Check 0 files", "Check 1 file", "Check 2 files"]);
    expect(batchSummary({ id: 1, done: 1, total: 5, cancelled: true })).toBe("Cancelled. 1 of 5 reports saved. ");
    expect(batchSummary({ id: 1, done: 0, total: 3, cancelled: false })).toBe("0 of 3 reports saved. ");
  });
});

describe("update notices", () => {
  const info = (over: Partial<UpdateInfo>): UpdateInfo => ({
    latest: "0.7.0", url: "https://x.invalid", notes: null, updateAvailable: false, updateRequired: false, ...over,
  });
  it.each([
    [null, false, null],
    [info({ updateAvailable: true }), false, "available"],
    [info({ updateAvailable: true }), true, null],
    [info({ updateAvailable: true, updateRequired: true }), true, "required"],
    [info({}), false, null],
  ])("notice %#", (i, dismissed, notice) => {
    expect(updateNotice(i, dismissed)).toBe(notice);
  });

  it("words the bar and the overlay with and without notes", () => {
    expect(updateBarText(info({}))).toBe("Version 0.7.0 is available.");
    expect(updateBarText(info({ notes: "Faster" }))).toBe("Version 0.7.0 is available: Faster.");
    expect(updateOverlayText(info({ notes: "" }))).toBe(
      "This version of Quellwise Tesmar has to be updated before it can keep running. The download only takes a moment.",
    );
    expect(updateOverlayText(info({ notes: "Security fix" }))).toBe(
      "This version of Quellwise Tesmar has to be updated before it can keep running (Security fix). The download only takes a moment.",
    );
  });
});

describe("drawWaveform", () => {
  it("paints one centred column per peak, a null peak as a one-pixel line", () => {
    const rects: number[][] = [];
    const ctx = { fillStyle: "", clearRect: () => {}, fillRect: (...r: number[]) => rects.push(r) };
    const canvas = { width: 0, height: 0, getContext: () => ctx };
    drawWaveform(canvas, [1, null, 0.5]);
    expect([canvas.width, canvas.height, ctx.fillStyle]).toEqual([3, 90, WAVE_COLOR]);
    expect(rects).toEqual([[0, 1, 1, 89], [1, 45, 1, 1], [2, 23, 1, 45]]);
  });

  it("stops without a drawing context", () => {
    const canvas = { width: 0, height: 0, getContext: () => null };
    drawWaveform(canvas, [1, 1]);
    expect(canvas.width).toBe(2);
  });
});
