import { describe, expect, it } from "vitest";
import { convertFileSrc } from "./asset";

describe("convertFileSrc", () => {
  it.each([
    ["plain path", "/home/me/a.mp4", "/asset/%2Fhome%2Fme%2Fa.mp4"],
    ["spaces", "/home/me/my clip.mp4", "/asset/%2Fhome%2Fme%2Fmy%20clip.mp4"],
    [
      "unicode",
      "/home/me/Urlaub/Bär ☃.mp4",
      "/asset/%2Fhome%2Fme%2FUrlaub%2FB%C3%A4r%20%E2%98%83.mp4",
    ],
    ["hash", "/v/#1.mp4", "/asset/%2Fv%2F%231.mp4"],
    ["question mark", "/v/why?.mp4", "/asset/%2Fv%2Fwhy%3F.mp4"],
    ["percent", "/v/100%.mp4", "/asset/%2Fv%2F100%25.mp4"],
    ["already encoded text", "/v/a%20b.mp4", "/asset/%2Fv%2Fa%2520b.mp4"],
  ])("%s", (_name, path, address) => {
    expect(convertFileSrc(path)).toBe(address);
    expect(decodeURIComponent(address.slice("/asset/".length))).toBe(path);
  });
});
