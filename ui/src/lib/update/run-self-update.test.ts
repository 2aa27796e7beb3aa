import { act } from "@testing-library/react";
import type { SetStateAction } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installNative, type NativeDouble } from "../../testing/native-double";
import { runSelfUpdate } from "./run-self-update";
import type { StatusMessage } from "./status-message";

// The start-up screen's message as React would keep it, with every value it took.
function statusHolder() {
  const shown: StatusMessage[] = [];
  let current: StatusMessage = { message: "Initializing..." };
  const set = (action: SetStateAction<StatusMessage>) => {
    current = typeof action === "function" ? action(current) : action;
    shown.push(current);
  };
  return { set, shown, current: () => current };
}

// An update of version 1.4.0 whose download the test drives: `send` delivers one download
// event on the channel the call named (or another), `finish` ends the call.
function offeredUpdate(native: NativeDouble) {
  let channel: unknown;
  let finish!: (error?: Error) => void;
  native.handle("plugin:updater|check", () => ({ version: "1.4.0", currentVersion: "1.3.3" }));
  native.handle("plugin:updater|download_and_install", (args) => {
    channel = args.onEvent;
    return new Promise((resolve, reject) => {
      finish = (error) => (error ? reject(error) : resolve(null));
    });
  });
  native.handle("plugin:process|restart", () => null);
  const started = () => vi.waitFor(() => expect(channel).toBeDefined());
  const send = (event: string, data?: unknown, on: unknown = channel) =>
    act(() => native.push("updater:download", { channel: on, event, data }));
  return { started, send, finish: (error?: Error) => finish(error) };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("runSelfUpdate", () => {
  it("succeeds and leaves the message alone when no update is offered", async () => {
    const native = installNative();
    const status = statusHolder();
    expect(await runSelfUpdate(status.set)).toBe(true);
    expect(status.shown).toEqual([]);
    expect(native.commandNames()).toEqual(["plugin:updater|check"]);
  });

  it("shows the download at most every 300 ms, never going down, then restarts", async () => {
    const native = installNative();
    const update = offeredUpdate(native);
    const status = statusHolder();
    const result = runSelfUpdate(status.set);
    await update.started();
    expect(status.current().message).toBe("Found update v1.4.0! Updating...");

    update.send("Started", { contentLength: 48_230_000 });
    update.send("Progress", { chunkLength: 12_500_000 });
    update.send("Progress", { chunkLength: 1_000_000 }, 99); // another download's piece
    vi.advanceTimersByTime(299);
    update.send("Progress", { chunkLength: 10_000_000 }); // within 300 ms: not shown
    vi.advanceTimersByTime(1);
    update.send("Progress", { chunkLength: 230_000 });
    update.send("Finished");
    expect(status.shown.map((message) => message.message)).toEqual([
      "Found update v1.4.0! Updating...",
      "Found update v1.4.0! Updating: downloaded 12.5 MB from 48.23 MB",
      "Found update v1.4.0! Updating: downloaded 22.73 MB from 48.23 MB",
    ]);
    expect(status.current().meta).toBe(22_730_000);
    expect(native.calls("plugin:process|restart")).toEqual([]);

    update.finish();
    expect(await result).toBe(true);
    expect(native.calls("plugin:process|restart")).toHaveLength(1);
  });

  it("keeps a larger number already shown and reads an unannounced size as 0 MB", async () => {
    const native = installNative();
    const update = offeredUpdate(native);
    const status = statusHolder();
    const result = runSelfUpdate(status.set);
    await update.started();
    status.set((current) => ({ ...current, meta: 30_000_000 }));
    update.send("Started", {});
    update.send("Progress", { chunkLength: 5_000_000 });
    expect(status.current()).toEqual({
      message: "Found update v1.4.0! Updating: downloaded 30 MB from 0 MB",
      meta: 30_000_000,
    });
    update.finish();
    await result;
  });

  it.each([
    ["the check", "plugin:updater|check", "error sending request for url (https://r.example/)"],
    ["the installation", "plugin:updater|download_and_install", "signature does not verify"],
    ["the restart", "plugin:process|restart", "connection to reelkit closed (1006)"],
  ])("fails with the error on the screen when %s fails", async (_name, failing, text) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const native = installNative();
    native.handle("plugin:updater|check", () => ({ version: "1.4.0" }));
    native.handle("plugin:updater|download_and_install", () => null);
    native.handle("plugin:process|restart", () => null);
    native.handle(failing, () => {
      throw new Error(text);
    });
    const status = statusHolder();
    expect(await runSelfUpdate(status.set)).toBe(false);
    expect(status.current()).toEqual({
      message: `Something went wrong during update. Error: ${text}`,
    });
    expect(log).toHaveBeenCalledWith(text);
  });
});
