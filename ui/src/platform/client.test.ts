import { describe, expect, it, vi } from "vitest";
import { IpcClient } from "./client";
import type { Transport } from "./transport";

// A connection the test drives by hand: it records what the client sends and delivers what
// the test says the native side answered, in any order.
class FakeTransport implements Transport {
  readonly sent: { id: number; cmd: string; args: unknown }[] = [];
  private messageCallback: (message: string) => void = () => {};
  private closeCallback: (reason: string) => void = () => {};

  send(message: string): void {
    this.sent.push(JSON.parse(message));
  }
  onMessage(callback: (message: string) => void): void {
    this.messageCallback = callback;
  }
  onClose(callback: (reason: string) => void): void {
    this.closeCallback = callback;
  }
  deliver(message: unknown): void {
    this.messageCallback(typeof message === "string" ? message : JSON.stringify(message));
  }
  close(reason: string): void {
    this.closeCallback(reason);
  }
}

function setup() {
  const transport = new FakeTransport();
  const report = vi.fn<(problem: string) => void>();
  const client = new IpcClient(transport, report);
  return { transport, report, client };
}

describe("IpcClient", () => {
  it("sends requests with fresh ids and matches answers by id, in any order", async () => {
    const { transport, client } = setup();
    const first = client.invoke("get_videos_stats", { videos: ["/a.mp4"] });
    const second = client.invoke("plugin:app|version");
    expect(transport.sent).toEqual([
      { id: 1, cmd: "get_videos_stats", args: { videos: ["/a.mp4"] } },
      { id: 2, cmd: "plugin:app|version", args: {} },
    ]);
    transport.deliver({ id: 2, ok: "1.3.3" });
    transport.deliver({ id: 1, ok: { files_count: 1, total_bytes: 9 } });
    await expect(second).resolves.toBe("1.3.3");
    await expect(first).resolves.toEqual({ files_count: 1, total_bytes: 9 });
  });

  it("answers null as null", async () => {
    const { transport, client } = setup();
    const call = client.invoke("plugin:updater|check");
    transport.deliver({ id: 1, ok: null });
    await expect(call).resolves.toBeNull();
  });

  it("rejects with the native error text unchanged", async () => {
    const { transport, client } = setup();
    const call = client.invoke("cancel_convert", { jobId: "convert-1-1" });
    const text = 'Job not found: "convert-1-1" \\ ünïcode\nsecond line';
    transport.deliver({ id: 1, error: text });
    await expect(call).rejects.toBe(text);
  });

  it("rejects every waiting call when the connection closes, and calls again afterwards", async () => {
    const { transport, client } = setup();
    const calls = [client.invoke("cut_moments"), client.invoke("convert_and_move")];
    transport.close("connection to reelkit closed (1006)");
    for (const call of calls)
      await expect(call).rejects.toBe("connection to reelkit closed (1006)");

    const later = client.invoke("plugin:app|name");
    transport.deliver({ id: 3, ok: "reelkit" });
    await expect(later).resolves.toBe("reelkit");
  });

  it("rejects a call the transport cannot send", async () => {
    const { transport, client } = setup();
    transport.send = () => {
      throw new Error("socket refused");
    };
    await expect(client.invoke("plugin:app|name")).rejects.toBe("socket refused");
  });

  it("hands events to their listeners until they stop listening", () => {
    const { transport, client } = setup();
    const progress = vi.fn();
    const other = vi.fn();
    const stop = client.listen("convert:progress", progress);
    client.listen("convert:finish", other);

    transport.deliver({ event: "convert:progress", payload: { job_id: "j", percentage: 42 } });
    expect(progress).toHaveBeenCalledWith({
      event: "convert:progress",
      payload: { job_id: "j", percentage: 42 },
    });
    expect(other).not.toHaveBeenCalled();

    stop();
    transport.deliver({ event: "convert:progress", payload: { job_id: "j", percentage: 50 } });
    expect(progress).toHaveBeenCalledTimes(1);
  });

  it("keeps handing an event out when one listener throws", () => {
    const { transport, report, client } = setup();
    const second = vi.fn();
    client.listen("preview:finish", () => {
      throw new Error("boom");
    });
    client.listen("preview:finish", second);
    transport.deliver({ event: "preview:finish", payload: {} });
    expect(second).toHaveBeenCalledOnce();
    expect(report).toHaveBeenCalledWith(expect.stringContaining("boom"));
  });

  it.each([
    ["not JSON", "{oops"],
    ["an array", "[1, 2]"],
    ["an answer to no call", JSON.stringify({ id: 99, ok: 1 })],
    ["a refusal without id", JSON.stringify({ id: null, error: "missing cmd" })],
    ["neither answer nor event", JSON.stringify({ hello: "world" })],
  ])("reports a message that is %s instead of swallowing it", (_name, text) => {
    const { transport, report } = setup();
    transport.deliver(text);
    expect(report).toHaveBeenCalledOnce();
    expect(report.mock.calls[0]?.[0]).toContain(text);
  });
});
