import { describe, expect, it } from "vitest";
import { baseName, formatBytes, formatClock, formatPercent, reportDefaultPath, reportFileName } from "./format";

// Paths are Linux ones: only "/" parts folders; "\" and '"' are characters of a name.
describe("baseName", () => {
  it.each([
    ["/home/a/b c.mp3", "b c.mp3"],
    ["/home/a/quote\"back\\slash.wav", 'quote"back\\slash.wav'],
    ["/home/a\\b/c.wav", "c.wav"],
    ["mixed/dir\\file.wav", "dir\\file.wav"],
    ["C:\\rec\\call.mp3", "C:\\rec\\call.mp3"],
    ['say "hi".wav', 'say "hi".wav'],
    ["plain.wav", "plain.wav"],
    ["/home/a/", ""],
    ["back\\", "back\\"],
    ["", ""],
  ])("%s -> %s", (input, want) => {
    expect(baseName(input)).toBe(want);
  });
});

describe("formatClock", () => {
  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [60, "1:00"],
    [2.01875 + 4.0375, "0:06"],
    [3725, "62:05"],
    [7200, "120:00"],
  ])("%s s -> %s", (input, want) => {
    expect(formatClock(input)).toBe(want);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 KB"],
    [400, "0 KB"],
    [499, "0 KB"],
    [500, "1 KB"],
    [999, "1 KB"],
    [999_499, "999 KB"],
    [999_999, "1000 KB"],
    [1_000_000, "1 MB"],
    [765_287_840, "765 MB"],
    [999_999_999, "1000 MB"],
    [1_000_000_000, "1.0 GB"],
    [1_500_000_000, "1.5 GB"],
  ])("%s -> %s", (input, want) => {
    expect(formatBytes(input)).toBe(want);
  });
});

describe("formatPercent", () => {
  it.each([
    [null, "…"],
    [undefined, "…"],
    [0, "0%"],
    [0.004, "0%"],
    [0.005, "1%"],
    [0.5, "50%"],
    [1, "100%"],
  ])("%s -> %s", (input, want) => {
    expect(formatPercent(input)).toBe(want);
  });
});

describe("reportFileName", () => {
  it.each([
    ["/x/quote\"back\\slash.wav", 'quote"back\\slash (voice analysis).html'],
    ["C:\\rec\\call.mp3", "C:\\rec\\call (voice analysis).html"],
    ["/x/a.b.wav", "a.b (voice analysis).html"],
    ["archive.tar.gz", "archive.tar (voice analysis).html"],
    ["noext", "noext (voice analysis).html"],
    ["ends.", "ends. (voice analysis).html"],
    [".wav", " (voice analysis).html"],
    ["/x/<img src=x onerror=alert(1)>.wav", "<img src=x onerror=alert(1)> (voice analysis).html"],
    // The name may take 255 bytes as UTF-8, 22 of them the ending: the stem keeps at most 233.
    [`/x/${"a".repeat(240)}.wav`, `${"a".repeat(233)} (voice analysis).html`],
    [`/x/${"b".repeat(233)}.wav`, `${"b".repeat(233)} (voice analysis).html`],
    // 233 bytes end inside a three-byte character, and inside a four-byte one (a surrogate pair here).
    [`/x/${"€".repeat(80)}.wav`, `${"€".repeat(77)} (voice analysis).html`],
    [`/x/${"😀".repeat(60)}.wav`, `${"😀".repeat(58)} (voice analysis).html`],
  ])("%s -> %s", (input, want) => {
    expect(reportFileName(input)).toBe(want);
  });
});

describe("reportDefaultPath", () => {
  it.each([
    ["/home/a/rec/call.mp3", "/home/a/rec/call (voice analysis).html"],
    ["/home/a/my rec.d/a.b.wav", "/home/a/my rec.d/a.b (voice analysis).html"],
    ["/call.mp3", "/call (voice analysis).html"],
    ["/home/a/quote\"back\\slash.wav", '/home/a/quote"back\\slash (voice analysis).html'],
    ["/home/a\\b/c\\d.wav", "/home/a\\b/c\\d (voice analysis).html"],
    ["/x/.wav", "/x/ (voice analysis).html"],
    [`/x/${"é".repeat(120)}.wav`, `/x/${"é".repeat(116)} (voice analysis).html`],
    // Only a name: the name alone, as the dialog got before.
    ["call.mp3", "call (voice analysis).html"],
    ["C:\\rec\\call.mp3", "C:\\rec\\call (voice analysis).html"],
  ])("%s -> %s", (input, want) => {
    expect(reportDefaultPath(input)).toBe(want);
  });
});
