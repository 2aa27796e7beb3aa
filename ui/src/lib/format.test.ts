import { describe, expect, it } from "vitest";
import { baseName, digitsOnly, formatSize, formatTime } from "./format";

describe("formatTime", () => {
  it.each([
    [5, "0:05"],
    [59.9, "0:59"],
    [60, "1:00"],
    [90, "1:30"],
    [3725, "62:05"],
    [4500, "75:00"],
    [-3, "0:00"],
    [NaN, "0:00"],
    [Infinity, "0:00"],
  ])("%s seconds read %s", (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe("formatSize", () => {
  it.each([
    [1234, "1234 bytes (0 MB)", "0 MB"],
    [5000, "5000 bytes (0.01 MB)", "0.01 MB"],
    [1_000_000, "1000000 bytes (1 MB)", "1 MB"],
    [1_234_567, "1234567 bytes (1.23 MB)", "1.23 MB"],
    [1_500_000, "1500000 bytes (1.5 MB)", "1.5 MB"],
    [12_500_000, "12500000 bytes (12.5 MB)", "12.5 MB"],
    [48_230_000, "48230000 bytes (48.23 MB)", "48.23 MB"],
    [0, "0 bytes (0 MB)", "0 MB"],
  ])("%s bytes", (bytes, long, short) => {
    expect(formatSize(bytes)).toBe(long);
    expect(formatSize(bytes, true)).toBe(short);
  });
});

describe("digitsOnly", () => {
  it.each([
    ["1a2", "12"],
    ["-5", "5"],
    ["", ""],
    ["3.5e2", "352"],
    ["٣ full-width １", ""],
  ])("%j gives %j", (typed, kept) => {
    expect(digitsOnly(typed)).toBe(kept);
  });
});

describe("baseName", () => {
  it.each([
    ["/Users/me/Movies/clip.mp4", "clip.mp4"],
    ["C:\\Videos\\holiday.mov", "holiday.mov"],
    ["mixed\\dir/part.avi", "part.avi"],
    ["plain.mp4", "plain.mp4"],
    ["/Users/me/folder/", "/Users/me/folder/"],
  ])("%s gives %s", (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});
