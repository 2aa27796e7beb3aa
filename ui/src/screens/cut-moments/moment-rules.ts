import { digitsOnly } from "../../lib/format";
import type { TVideoMoment } from "../../platform";

// The clip a moment stands for, as the card shows it. Nothing is clamped to the video's
// duration: the job cuts what exists.
export function clipStart(moment: TVideoMoment): number {
  return Math.max(0, moment.value - moment.before);
}

export function clipEnd(moment: TVideoMoment): number {
  return Math.max(0, moment.value + moment.after);
}

export function clipLength(moment: TVideoMoment): number {
  return Math.max(0, clipEnd(moment) - clipStart(moment));
}

// Where "Go to Moment" moves the player: the whole seconds of the clip start.
export function seekTarget(moment: TVideoMoment): number {
  return Math.max(0, Math.trunc(clipStart(moment)));
}

// The preview address with the reload counter in its query, so that every reload is a new
// address the player loads afresh.
export function playerSource(address: string, reloads: number): string {
  if (!address) return "";
  return `${address}${address.includes("?") ? "&" : "?"}r=${reloads}`;
}

export function processLabel(momentCount: number): string {
  return `Process All ${momentCount > 0 ? `(${momentCount} Moments)` : ""}`;
}

// A typed Before or After: only its digits count, and a field left without any keeps the old
// value.
export function withSeconds(
  moment: TVideoMoment,
  field: "before" | "after",
  typed: string,
): TVideoMoment {
  const digits = digitsOnly(typed);
  return digits === "" ? moment : { ...moment, [field]: Number(digits) };
}

export function replaceAt(
  moments: TVideoMoment[],
  index: number,
  moment: TVideoMoment,
): TVideoMoment[] {
  return moments.map((current, at) => (at === index ? moment : current));
}

export function withoutIndex(moments: TVideoMoment[], index: number): TVideoMoment[] {
  return moments.filter((_, at) => at !== index);
}

export function withoutVideo(moments: TVideoMoment[], video: string): TVideoMoment[] {
  return moments.filter((moment) => moment.video !== video);
}

// A new moment at the playhead with the default seconds around it, still unnamed.
export function momentAt(
  video: string,
  position: number,
  length: { before: number; after: number },
): TVideoMoment {
  return {
    video,
    value: Number.isFinite(position) ? position : 0,
    before: length.before,
    after: length.after,
    name: "",
  };
}

// The stored default seconds, when the settings hold two numbers for them.
export function momentLength(stored: unknown): { before: number; after: number } | undefined {
  if (typeof stored !== "object" || stored === null) return undefined;
  const { before, after } = stored as Record<string, unknown>;
  return typeof before === "number" && typeof after === "number" ? { before, after } : undefined;
}
