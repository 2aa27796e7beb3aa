import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NativeDouble } from "../testing/native-double";

// Fresh modules per test: the settings handle is kept once per page.
async function startPage(
  file: Record<string, unknown> | undefined,
  adjust?: (native: NativeDouble) => void,
) {
  vi.resetModules();
  const { NativeDouble } = await import("../testing/native-double");
  const { setTransport } = await import("../platform");
  const { App } = await import("./App");
  const native = new NativeDouble(file);
  adjust?.(native);
  setTransport(native);
  render(<App />);
  return native;
}

const complete = {
  "convert-migrate": { format: "mp4", filenamePattern: "{original_name}" },
  "cut-moments": { format: "mp4", filenamePattern: "{moment_number}-{moment_name}" },
  "default-moment-length": { before: 10, after: 10 },
  analytics: { deviceId: "V1StGXR8_Z5jdHi6B-myT" },
};

afterEach(() => {
  vi.restoreAllMocks();
});

// Start-up takes half a second by design, and each test loads the interface afresh.
vi.setConfig({ testTimeout: 20_000 });

describe("start-up", () => {
  it("shows the frame on Cut Moments after seeding, analytics and the update check", async () => {
    const native = await startPage(undefined, (double) =>
      double.handle("get_videos_stats", () => ({ files_count: 0, total_bytes: 0 })),
    );
    expect(screen.getByRole("status")).toHaveTextContent("Initializing...");
    expect(
      await screen.findByRole("tab", { name: "Cut Moments" }, { timeout: 10_000 }),
    ).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("heading", { level: 1, name: "REELKIT" })).toBeInTheDocument();
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual([
      "Cut Moments",
      "Convert & Migrate",
    ]);
    expect(native.commandNames().filter((cmd) => !cmd.startsWith("plugin:store|get"))).toEqual([
      "plugin:store|load",
      "plugin:store|set",
      "plugin:store|set",
      "plugin:store|set",
      "plugin:store|set",
      "plugin:store|save",
      "plugin:app|version",
      "plugin:updater|check",
      // The Cut Moments screen asks for the statistics of its empty moments list at once.
      "get_videos_stats",
    ]);
    expect(native.calls("get_videos_stats")).toEqual([{ videos: [] }]);
  });

  it.each([
    [
      "an empty device id",
      { ...complete, analytics: { deviceId: "" } },
      undefined,
      "Initializing...",
    ],
    [
      "a number where the analytics object belongs",
      { ...complete, analytics: 7 },
      undefined,
      "Initializing...",
    ],
    [
      "an update check that fails",
      complete,
      (native: NativeDouble) =>
        native.handle("plugin:updater|check", () => {
          throw new Error(
            "error sending request for url (https://releases.example/reelkit/latest.json)",
          );
        }),
      "Something went wrong during update. Error: error sending request for url (https://releases.example/reelkit/latest.json)",
    ],
    [
      "an offered update that cannot be installed",
      complete,
      (native: NativeDouble) => {
        native.handle("plugin:updater|check", () => ({ version: "2.0.1" }));
        native.handle("plugin:updater|download_and_install", () => {
          throw new Error("signature does not verify");
        });
      },
      "Something went wrong during update. Error: signature does not verify",
    ],
  ])(
    "stays on the start-up screen after the update step with %s",
    async (_name, file, adjust, message) => {
      vi.spyOn(console, "error").mockImplementation(() => {});
      const native = await startPage(file, adjust);
      await waitFor(() => expect(native.calls("plugin:updater|check")).toHaveLength(1), {
        timeout: 10_000,
      });
      await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent(message));
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(screen.getByRole("status")).toHaveTextContent(message);
      expect(screen.queryByRole("tab")).toBeNull();
    },
  );

  it("keeps Initializing... and checks for no update when the settings file cannot be loaded", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const native = await startPage(complete, (double) =>
      double.handle("plugin:store|load", () => {
        throw new Error("config.json does not hold a JSON object");
      }),
    );
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith("config.json does not hold a JSON object"),
    );
    await new Promise((resolve) => setTimeout(resolve, 700));
    expect(screen.getByRole("status")).toHaveTextContent("Initializing...");
    expect(native.calls("plugin:updater|check")).toEqual([]);
  });
});
