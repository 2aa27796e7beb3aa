import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analyticsDouble, resetAnalyticsDouble } from "../../testing/analytics-double";

// Fresh modules per test: the service is one per page, as is the client double behind it.
async function freshPage(file: Record<string, unknown> = { analytics: { deviceId: "dev-1" } }) {
  vi.resetModules();
  const { installNative } = await import("../../testing/native-double");
  const { AnalyticsService } = await import("./analytics-service");
  const { initAnalytics } = await import("./init-analytics");
  const { useFinishTracking } = await import("./useFinishTracking");
  const { Store } = await import("../../platform");
  const native = installNative(file);
  const store = await Store.load("config.json");
  return { native, analyticsDouble, AnalyticsService, initAnalytics, useFinishTracking, store };
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  resetAnalyticsDouble();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("AnalyticsService", () => {
  it("drops an event tracked before start-up and says so on the console", async () => {
    const { AnalyticsService, analyticsDouble } = await freshPage();
    await AnalyticsService.track("convert:process_successfully_finished", {});
    expect(analyticsDouble.sent).toEqual([]);
    expect(consoleError).toHaveBeenCalledWith(
      expect.stringContaining("tracked before the analytics client was initialized"),
    );
  });

  it("starts the client once, in the EU, with the stored device id and no key or user", async () => {
    const { AnalyticsService, analyticsDouble, initAnalytics, store } = await freshPage();
    expect(await initAnalytics(store)).toBe(true);
    await AnalyticsService.init("another-id");
    expect(analyticsDouble.inits).toHaveLength(1);
    expect(analyticsDouble.inits[0]).toMatchObject({
      apiKey: "",
      userId: undefined,
      options: {
        serverZone: "EU",
        deviceId: "dev-1",
        logLevel: 1, // errors only
        autocapture: {
          sessions: true,
          attribution: true,
          networkTracking: true,
          frustrationInteractions: true,
          elementInteractions: false,
          webVitals: false,
        },
      },
    });
    expect(AnalyticsService).toMatchObject({
      initialized: true,
      deviceId: "dev-1",
      appVersion: "1.3.3",
    });
  });

  it("sets env and the application's version on every event, over the caller's", async () => {
    const { AnalyticsService, analyticsDouble, native } = await freshPage();
    native.handle("plugin:app|version", () => "2.0.0-rc.1");
    await AnalyticsService.init("dev-1");
    await AnalyticsService.track("a", { env: "test", app_version: "0", kept: 1 });
    await AnalyticsService.track("b");
    expect(analyticsDouble.plugins.map((plugin) => plugin.name)).toEqual([
      "default-event-properties",
    ]);
    expect(analyticsDouble.sent.map((event) => event.event_properties)).toEqual([
      { env: "production", app_version: "2.0.0-rc.1", kept: 1 },
      { env: "production", app_version: "2.0.0-rc.1" },
    ]);
  });

  it("fails start-up when the client cannot start, and stays uninitialised", async () => {
    const { AnalyticsService, analyticsDouble, initAnalytics, store } = await freshPage();
    analyticsDouble.failInit = new Error("storage is not available");
    expect(await initAnalytics(store)).toBe(false);
    expect(consoleError).toHaveBeenCalledWith(analyticsDouble.failInit);
    expect(AnalyticsService.initialized).toBe(false);
  });
});

describe("useFinishTracking", () => {
  const screenProperties = { format: "mp4", stats: null };

  it.each([
    [
      "a successful cut",
      "cut_moments:finish",
      { ok: true, cancelled: false, elapsed_ms: 9, job_id: "j1" },
      "cut_moments:process_successfully_finished",
      { status: "success" },
    ],
    [
      "a cancelled cut",
      "cut_moments:finish",
      { ok: false, cancelled: true, elapsed_ms: 9, job_id: "j1", error: "Cancelled" },
      "cut_moments:process_cancel_by_user",
      { status: "cancelled" },
    ],
    [
      "ok winning over cancelled",
      "convert:finish",
      { ok: true, cancelled: true, elapsed_ms: 9, job_id: "j1" },
      "convert:process_successfully_finished",
      { status: "success" },
    ],
    [
      "a failed convert",
      "convert:finish",
      { ok: false, cancelled: false, elapsed_ms: 9, job_id: "j1", error: "ffmpeg failed" },
      "convert:process_finished_by_error",
      { status: "error", error: "ffmpeg failed" },
    ],
    [
      "a cancelled convert with an error text",
      "convert:finish",
      { ok: false, cancelled: true, elapsed_ms: 9, job_id: "j1", error: "Cancelled" },
      "convert:process_cancel_by_user",
      { status: "cancelled" },
    ],
    [
      "a failed preview",
      "preview:finish",
      { ok: false, cancelled: false, elapsed_ms: 9, error: "Invalid data" },
      "cut_moments_preview:finished_by_error",
      { status: "error", error: "Invalid data", job_id: undefined },
    ],
  ])("tracks %s", async (_name, finishEvent, payload, analyticsEvent, extra) => {
    const page = await freshPage();
    await page.AnalyticsService.init("dev-1");
    function Probe() {
      page.useFinishTracking(finishEvent, screenProperties);
      return null;
    }
    render(<Probe />);
    await act(async () => page.native.push(finishEvent, payload));
    await vi.waitFor(() => expect(page.analyticsDouble.sent).toHaveLength(1));
    expect(page.analyticsDouble.sent[0]).toEqual({
      event_type: analyticsEvent,
      event_properties: {
        ...screenProperties,
        elapsed_ms: 9,
        job_id: "j1",
        ...extra,
        env: "production",
        app_version: "1.3.3",
      },
    });
  });

  it.each([
    ["a cancelled preview", "preview:finish", "preview:finish"],
    ["another screen's finish", "cut_moments:finish", "convert:finish"],
  ])("sends nothing for %s", async (_name, listenedTo, arriving) => {
    const page = await freshPage();
    await page.AnalyticsService.init("dev-1");
    function Probe() {
      page.useFinishTracking(listenedTo, screenProperties);
      return null;
    }
    render(<Probe />);
    await act(async () =>
      page.native.push(arriving, { ok: false, cancelled: true, elapsed_ms: 1, job_id: "j" }),
    );
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(page.analyticsDouble.sent).toEqual([]);
  });

  it("reports the screen's properties as they are when the event arrives", async () => {
    const page = await freshPage();
    await page.AnalyticsService.init("dev-1");
    function Probe({ format }: { format: string }) {
      page.useFinishTracking("convert:finish", { format });
      return null;
    }
    const { rerender, unmount } = render(<Probe format="mp4" />);
    rerender(<Probe format="mov" />);
    await act(async () => page.native.push("convert:finish", { ok: true, elapsed_ms: 1 }));
    await vi.waitFor(() => expect(page.analyticsDouble.sent).toHaveLength(1));
    expect(page.analyticsDouble.sent[0]?.event_properties.format).toBe("mov");

    unmount();
    await act(async () => page.native.push("convert:finish", { ok: true, elapsed_ms: 1 }));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(page.analyticsDouble.sent).toHaveLength(1);
  });
});
