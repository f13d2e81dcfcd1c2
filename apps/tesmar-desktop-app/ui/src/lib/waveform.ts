// Paints the report's peaks at their natural size; the style sheet stretches the canvas.

export interface CanvasLike {
  width: number;
  height: number;
  getContext(kind: "2d"): Pick<CanvasRenderingContext2D, "clearRect" | "fillRect" | "fillStyle"> | null;
}

export const WAVE_COLOR = "rgba(91,159,216,0.85)";
const HEIGHT = 90;
const MIDDLE = HEIGHT / 2;

export function drawWaveform(canvas: CanvasLike, peaks: (number | null)[]): void {
  canvas.width = peaks.length;
  canvas.height = HEIGHT;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = WAVE_COLOR;
  peaks.forEach((peak, i) => {
    const h = (peak ?? 0) * (MIDDLE - 1);
    ctx.fillRect(i, MIDDLE - h, 1, 2 * h + 1);
  });
}
