// Fills the report's timeline with one block per window. Built as one fragment: a two-hour
// recording has thousands of blocks, and per-block reactive bindings would take far longer to
// draw. Tooltips go through `title`, so nothing from the report is read as markup.

import { segmentColor, segmentTooltip } from "./verdict";
import type { Segment } from "./types";

export function fillTimeline(container: HTMLElement, segments: Segment[]): void {
  const doc = container.ownerDocument;
  const blocks = doc.createDocumentFragment();
  for (const segment of segments) {
    const block = doc.createElement("div");
    block.className = "seg";
    block.style.background = segmentColor(segment.llr);
    block.title = segmentTooltip(segment);
    blocks.append(block);
  }
  container.replaceChildren(blocks);
}
