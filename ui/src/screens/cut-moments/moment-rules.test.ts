import { describe, expect, it } from "vitest";
import type { TVideoMoment } from "../../platform";
import {
  clipEnd,
  clipLength,
  clipStart,
  momentLength,
  playerSource,
  processLabel,
  seekTarget,
  withSeconds,
} from "./moment-rules";

const moment = (value: number, before: number, after: number): TVideoMoment => ({
  video: "/in/a.mp4",
  value,
  before,
  after,
  name: "",
});

describe("the clip of a moment", () => {
  it.each([
    ["inside the video", moment(30, 5, 10), 25, 40, 15, 25],
    ["cut short by the start of the video", moment(3, 10, 10), 0, 13, 13, 0],
    ["with a fraction, moved to its whole seconds", moment(12.7, 2, 1), 10.7, 13.7, 3, 10],
    ["before the start of the video", moment(-5, 10, 10), 0, 5, 5, 0],
    ["wholly before the start", moment(-20, 1, 5), 0, 0, 0, 0],
    ["with nothing around the mark", moment(7.25, 0, 0), 7.25, 7.25, 0, 7],
  ])("%s", (_name, m, start, end, length, seek) => {
    expect(clipStart(m)).toBeCloseTo(start);
    expect(clipEnd(m)).toBeCloseTo(end);
    expect(clipLength(m)).toBeCloseTo(length);
    expect(seekTarget(m)).toBe(seek);
  });
});

describe("playerSource", () => {
  it.each([
    ["no preview yet", "", 0, ""],
    ["a plain address", "/asset/%2Fcache%2Fa.mp4", 0, "/asset/%2Fcache%2Fa.mp4?r=0"],
    [
      "an address with a query",
      "/asset/%2Fcache%2Fa.mp4?v=2",
      1,
      "/asset/%2Fcache%2Fa.mp4?v=2&r=1",
    ],
    ["the third reload", "/asset/x", 3, "/asset/x?r=3"],
  ])("%s", (_name, address, reloads, expected) => {
    expect(playerSource(address, reloads)).toBe(expected);
  });
});

describe("processLabel", () => {
  it.each([
    [0, "Process All "],
    [1, "Process All (1 Moments)"],
    [3, "Process All (3 Moments)"],
  ])("%i moments", (count, label) => {
    expect(processLabel(count)).toBe(label);
  });
});

describe("withSeconds", () => {
  const original = moment(12.345678, 10, 10);

  it.each([
    ["a number", "7", 7],
    ["digits among other characters", "1a2", 12],
    ["a negative number, as its digits", "-5", 5],
    ["a leading zero", "07", 7],
  ])("takes %s", (_name, typed, seconds) => {
    expect(withSeconds(original, "before", typed)).toEqual({ ...original, before: seconds });
    expect(withSeconds(original, "after", typed)).toEqual({ ...original, after: seconds });
  });

  it.each([
    ["an emptied field", ""],
    ["a text without digits", "-"],
  ])("keeps the old value for %s", (_name, typed) => {
    expect(withSeconds(original, "before", typed)).toBe(original);
  });
});

describe("momentLength", () => {
  it.each([
    ["the stored seconds", { before: 15, after: 3 }, { before: 15, after: 3 }],
    ["nothing read yet", undefined, undefined],
    ["a hand-edited value without numbers", { before: "15", after: 3 }, undefined],
  ])("%s", (_name, stored, expected) => {
    expect(momentLength(stored)).toEqual(expected);
  });
});
