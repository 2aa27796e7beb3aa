// Text forms of times, sizes and typed numbers as the screens show them.

// Minutes and two-digit seconds, with no hour field: 4500 seconds read 75:00. Anything that is
// not a finite, positive number reads 0:00.
export function formatTime(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const minutes = Math.floor(total / 60);
  const rest = Math.floor(total - minutes * 60);
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

// Megabytes of 1,000,000 bytes with at most two decimals ("1.23 MB"); the long form puts the
// exact byte count first ("1234567 bytes (1.23 MB)").
export function formatSize(bytes: number, short = false): string {
  const megabytes = Math.round(bytes / 10_000) / 100;
  const shortText = `${megabytes} MB`;
  return short ? shortText : `${Math.round(bytes)} bytes (${shortText})`;
}

// Keeps the ASCII digits of a typed text and nothing else: "-5" gives "5".
export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, "");
}

// The last part of a path, with either kind of slash; a path ending in a slash is kept whole.
export function baseName(path: string): string {
  const last = path.replace(/\\/g, "/").split("/").at(-1);
  return last ? last : path;
}
