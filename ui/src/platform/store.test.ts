import { beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "./client";
import { MemoryTransport } from "./memory-transport";
import { Store } from "./store";

describe("Store", () => {
  let native: MemoryTransport;
  beforeEach(() => {
    native = new MemoryTransport();
    setTransport(native);
  });

  it("loads by path, with and without defaults, and keeps the native handle", async () => {
    native.handle("plugin:store|load", (args) => args.path);
    const plain = await Store.load("config.json");
    const seeded = await Store.load("other.json", { a: 1 });
    expect(plain.path).toBe("config.json");
    expect(seeded.path).toBe("other.json");
    expect(native.sent.map((r) => [r.cmd, r.args])).toEqual([
      ["plugin:store|load", { path: "config.json" }],
      ["plugin:store|load", { path: "other.json", defaults: { a: 1 } }],
    ]);
  });

  it("sends every operation with the documented arguments", async () => {
    native.handle("plugin:store|load", (args) => args.path);
    const store = await Store.load("config.json");
    const path = "config.json";
    const cases: [() => Promise<unknown>, string, Record<string, unknown>, unknown][] = [
      [() => store.get("k"), "get", { path, key: "k" }, null],
      [() => store.set("k", { a: [1] }), "set", { path, key: "k", value: { a: [1] } }, undefined],
      [() => store.has("k"), "has", { path, key: "k" }, true],
      [() => store.delete("k"), "delete", { path, key: "k" }, true],
      [() => store.keys(), "keys", { path }, ["k"]],
      [() => store.values(), "values", { path }, [1]],
      [() => store.entries(), "entries", { path }, [["k", 1]]],
      [() => store.length(), "length", { path }, 1],
      [() => store.clear(), "clear", { path }, undefined],
      [() => store.reset(), "reset", { path }, undefined],
      [() => store.reload(), "reload", { path }, undefined],
      [() => store.save(), "save", { path }, undefined],
    ];
    for (const [call, operation, args, answer] of cases) {
      native.handle(`plugin:store|${operation}`, () => (answer === undefined ? null : answer));
      await expect(call(), operation).resolves.toEqual(answer);
      expect(native.sent.at(-1), operation).toEqual({
        id: expect.any(Number),
        cmd: `plugin:store|${operation}`,
        args,
      });
    }
  });

  it("finds a loaded store, or none", async () => {
    native.handle("plugin:store|get_store", (args) =>
      args.path === "config.json" ? args.path : null,
    );
    expect((await Store.loaded("config.json"))?.path).toBe("config.json");
    expect(await Store.loaded("missing.json")).toBeNull();
  });

  it("passes a native failure through unchanged", async () => {
    native.handle("plugin:store|load", () => {
      throw new Error("config.json does not hold a JSON object");
    });
    await expect(Store.load("config.json")).rejects.toBe("config.json does not hold a JSON object");
  });

  it("fails a call that the double has no handler for", async () => {
    native.handle("plugin:store|load", (args) => args.path);
    const store = await Store.load("config.json");
    await expect(store.keys()).rejects.toBe("MemoryTransport has no handler for plugin:store|keys");
  });
});
