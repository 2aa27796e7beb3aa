import { afterEach, describe, expect, it, vi } from "vitest";

// Each test gets fresh modules: the settings handle is kept once per page.
async function freshPage(file?: Record<string, unknown>) {
  vi.resetModules();
  const { NativeDouble } = await import("../testing/native-double");
  const { setTransport } = await import("../platform");
  const settings = await import("./settings");
  const native = new NativeDouble(file);
  setTransport(native);
  return { native, settings };
}

const stored = {
  "convert-migrate": { format: "mov", filenamePattern: "{datetime_start}" },
  "cut-moments": { format: "avi", filenamePattern: "{moment_name}" },
  "default-moment-length": { before: 3, after: 7 },
  analytics: { deviceId: "kept-device-id-123456" },
};

afterEach(() => {
  vi.restoreAllMocks();
});

describe("seedSettingsDefaults", () => {
  it("writes all four defaults in table order on first launch, then saves once", async () => {
    const { native, settings } = await freshPage();
    expect(await settings.seedSettingsDefaults()).toBeDefined();

    expect(native.commandNames().filter((cmd) => cmd !== "plugin:store|get")).toEqual([
      "plugin:store|load",
      "plugin:store|set",
      "plugin:store|set",
      "plugin:store|set",
      "plugin:store|set",
      "plugin:store|save",
    ]);
    expect(native.calls("plugin:store|set").map((args) => args.key)).toEqual([
      "convert-migrate",
      "cut-moments",
      "default-moment-length",
      "analytics",
    ]);
    expect(native.calls("plugin:store|load")).toEqual([{ path: "config.json" }]);
    expect(native.file).toEqual({
      "convert-migrate": { format: "mp4", filenamePattern: "{original_name}" },
      "cut-moments": { format: "mp4", filenamePattern: "{moment_number}-{moment_name}" },
      "default-moment-length": { before: 10, after: 10 },
      analytics: { deviceId: expect.stringMatching(/^[A-Za-z0-9_-]{21}$/) },
    });
  });

  it("adds only the missing analytics key, with a new device id", async () => {
    const withoutAnalytics: Record<string, unknown> = { ...stored };
    delete withoutAnalytics.analytics;
    const { native, settings } = await freshPage(withoutAnalytics);
    await settings.seedSettingsDefaults();
    expect(native.calls("plugin:store|set").map((args) => args.key)).toEqual(["analytics"]);
    expect(native.calls("plugin:store|save")).toHaveLength(1);
    expect(native.file).toEqual({
      ...withoutAnalytics,
      analytics: { deviceId: settings.settingsDefaults.analytics.deviceId },
    });
  });

  it("writes nothing when all keys exist, and repairs no missing field", async () => {
    const partial = { ...stored, "cut-moments": { format: "avi" } };
    const { native, settings } = await freshPage(partial);
    await settings.seedSettingsDefaults();
    expect(native.calls("plugin:store|set")).toEqual([]);
    expect(native.calls("plugin:store|save")).toEqual([]);
    expect(native.memory).toEqual(partial);
  });

  it("yields no store and logs when the file cannot be loaded", async () => {
    const { native, settings } = await freshPage();
    native.handle("plugin:store|load", () => {
      throw new Error("config.json does not hold a JSON object");
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await settings.seedSettingsDefaults()).toBeUndefined();
    expect(log).toHaveBeenCalledWith("config.json does not hold a JSON object");
    expect(() => settings.getSettingsStore()).toThrow(
      "Store is not initialized. Initialize it in useApp() before rendering the app.",
    );
  });
});

describe("loadSettingsStore and getSettingsStore", () => {
  it("loads once and hands out the kept handle", async () => {
    const { native, settings } = await freshPage();
    expect(() => settings.getSettingsStore()).toThrow(
      "Store is not initialized. Initialize it in useApp() before rendering the app.",
    );
    const [first, second] = await Promise.all([
      settings.loadSettingsStore(),
      settings.loadSettingsStore(),
    ]);
    expect(first).toBe(second);
    expect(await settings.loadSettingsStore()).toBe(first);
    expect(settings.getSettingsStore()).toBe(first);
    expect(native.calls("plugin:store|load")).toHaveLength(1);
  });
});

describe("generateDeviceId", () => {
  it("maps the low 6 bits of each random byte onto the URL-safe alphabet", async () => {
    const { settings } = await freshPage();
    const bytes = [0, 25, 26, 51, 52, 61, 62, 63, 64, 255, 128 + 1, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7];
    vi.spyOn(crypto, "getRandomValues").mockImplementation(
      <T extends ArrayBufferView>(array: T) => {
        (array as unknown as Uint8Array).set(bytes);
        return array;
      },
    );
    expect(settings.generateDeviceId()).toBe("AZaz09-_A_BHHHHHHHHHH");
  });
});
