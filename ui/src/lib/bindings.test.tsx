import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NamingSettings } from "./settings";

async function freshPage(file: Record<string, unknown>) {
  vi.resetModules();
  const { NativeDouble } = await import("../testing/native-double");
  const { setTransport } = await import("../platform");
  const { loadSettingsStore } = await import("./settings");
  const { useStoreValue } = await import("./useStoreValue");
  const { useEventListener } = await import("./useEventListener");
  const { useVideosStats } = await import("./useVideosStats");
  const native = new NativeDouble(file);
  setTransport(native);
  await loadSettingsStore();
  return { native, useStoreValue, useEventListener, useVideosStats };
}

afterEach(() => {
  vi.restoreAllMocks();
});

const convert = { format: "mp4", filenamePattern: "{original_name}" };

describe("useStoreValue", () => {
  it("shows a setter's write in every component bound to the key, after saving the file", async () => {
    const { native, useStoreValue } = await freshPage({ "convert-migrate": convert });
    let write: (value: NamingSettings) => Promise<void> = async () => {};
    let fileWhenTold: unknown;
    function Bound({ name }: { name: string }) {
      const [value, set] = useStoreValue("convert-migrate");
      if (name === "writer") write = set;
      if (name === "other" && value?.format === "mov") fileWhenTold = native.file;
      return <p data-testid={name}>{value === undefined ? "absent" : value.format}</p>;
    }
    render(
      <>
        <Bound name="writer" />
        <Bound name="other" />
      </>,
    );
    expect(screen.getByTestId("other")).toHaveTextContent("absent");
    await waitFor(() => expect(screen.getByTestId("other")).toHaveTextContent("mp4"));

    await act(() => write({ format: "mov", filenamePattern: "x" }));
    expect(screen.getByTestId("writer")).toHaveTextContent("mov");
    expect(screen.getByTestId("other")).toHaveTextContent("mov");
    expect(fileWhenTold).toEqual({ "convert-migrate": { format: "mov", filenamePattern: "x" } });
  });

  it("keeps the writer's new value but tells no one else when the save fails", async () => {
    const { native, useStoreValue } = await freshPage({ "convert-migrate": convert });
    native.handle("plugin:store|save", () => {
      throw new Error("disk full");
    });
    const writer = renderHook(() => useStoreValue("convert-migrate"));
    const other = renderHook(() => useStoreValue("convert-migrate"));
    await waitFor(() => expect(other.result.current[0]).toEqual(convert));

    let failure: unknown;
    await act(() =>
      writer.result.current[1]({ format: "avi", filenamePattern: "" }).catch((error: unknown) => {
        failure = error;
      }),
    );
    expect(failure).toBe("disk full");
    expect(writer.result.current[0]).toEqual({ format: "avi", filenamePattern: "" });
    expect(other.result.current[0]).toEqual(convert);
  });
});

describe("useEventListener", () => {
  it("uses the latest handler without renewing the subscription, and stops when gone", async () => {
    const { native, useEventListener } = await freshPage({});
    const first = vi.fn();
    const latest = vi.fn();
    const hook = renderHook(({ handler }) => useEventListener("convert:progress", handler), {
      initialProps: { handler: first },
    });
    hook.rerender({ handler: latest });
    act(() => native.push("convert:progress", { percentage: 5 }));
    expect(first).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledWith({ percentage: 5 });

    hook.unmount();
    act(() => native.push("convert:progress", { percentage: 6 }));
    expect(latest).toHaveBeenCalledTimes(1);
  });
});

describe("useVideosStats", () => {
  it("asks for every new list, the empty one too, and keeps the last answer through failures", async () => {
    const { native, useVideosStats } = await freshPage({});
    vi.spyOn(console, "error").mockImplementation(() => {});
    native.handle("get_videos_stats", (args) => {
      const videos = args.videos as string[];
      if (videos.includes("/broken")) throw new Error("stat failed");
      return { files_count: videos.length, total_bytes: videos.length * 100 };
    });
    const hook = renderHook(({ videos }) => useVideosStats(videos), {
      initialProps: { videos: undefined as string[] | undefined },
    });
    expect(hook.result.current).toBeUndefined();

    hook.rerender({ videos: ["/a.mp4", "/b.mp4"] });
    await waitFor(() => expect(hook.result.current).toEqual({ files_count: 2, total_bytes: 200 }));
    hook.rerender({ videos: ["/broken"] });
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("stat failed"));
    expect(hook.result.current).toEqual({ files_count: 2, total_bytes: 200 });
    hook.rerender({ videos: [] });
    await waitFor(() => expect(hook.result.current).toEqual({ files_count: 0, total_bytes: 0 }));
    expect(native.calls("get_videos_stats")).toEqual([
      { videos: ["/a.mp4", "/b.mp4"] },
      { videos: ["/broken"] },
      { videos: [] },
    ]);
  });

  it("takes the answer that arrives last, whichever list it belongs to", async () => {
    const { native, useVideosStats } = await freshPage({});
    const answers: ((stats: unknown) => void)[] = [];
    native.handle("get_videos_stats", () => new Promise((resolve) => answers.push(resolve)));
    const hook = renderHook(({ videos }) => useVideosStats(videos), {
      initialProps: { videos: ["/old.mp4"] },
    });
    hook.rerender({ videos: ["/new.mp4"] });
    await waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[1]?.({ files_count: 2, total_bytes: 2 }));
    await act(async () => answers[0]?.({ files_count: 1, total_bytes: 1 }));
    await waitFor(() => expect(hook.result.current).toEqual({ files_count: 1, total_bytes: 1 }));
  });
});
