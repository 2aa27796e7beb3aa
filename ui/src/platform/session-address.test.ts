import { describe, expect, it } from "vitest";
import { forgetSessionToken } from "./session-address";

describe("forgetSessionToken", () => {
  it.each([
    ["only the token", "http://127.0.0.1:9/?token=abc", "/"],
    ["the token among others", "http://127.0.0.1:9/?a=1&token=abc#x", "/?a=1#x"],
    ["no token", "http://127.0.0.1:9/?a=1", undefined],
  ])("%s", (_case, href, expected) => {
    const replaced: string[] = [];
    const history = {
      state: null,
      replaceState: (_s: unknown, _t: string, url: string) => replaced.push(url),
    } as unknown as History;
    forgetSessionToken({ href } as Location, history);
    expect(replaced).toEqual(expected === undefined ? [] : [expected]);
  });
});
