import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AnalyticsService } from "../../lib/analytics/analytics-service";
import { loadSettingsStore } from "../../lib/settings";
import { analyticsDouble } from "../../testing/analytics-double";
import { deferred } from "../../testing/deferred";
import { installNative } from "../../testing/native-double";
import { ConvertMigrateScreen } from "./ConvertMigrateScreen";

const videos = ["/in/a.mp4", "/in/b clip.mov", "/in/notes.txt"];

// The native side of one screen: dialogs answer the given choices, statistics answer what
// the test says, the job stays pending until the test ends it.
function nativeFor(stored: unknown = { format: "mp4", filenamePattern: "{original_name}" }) {
  const native = installNative({ "convert-migrate": stored });
  const job = deferred<string>();
  native.handle("plugin:dialog|open", (args) => (args.directory ? "/out" : videos));
  native.handle("get_videos_stats", () => ({ files_count: 2, total_bytes: 1_234_567 }));
  native.handle("convert_and_move", () => job.promise);
  native.handle("cancel_convert", () => null);
  return { native, job };
}

async function chooseAll(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "Select videos" }));
  await user.click(screen.getByRole("button", { name: "Destination folder:" }));
  await screen.findByText("/out");
}

const processButton = () => screen.getByRole("button", { name: "Process Videos" });

beforeAll(async () => {
  installNative();
  await loadSettingsStore();
  await AnalyticsService.init("device-id-for-tests-1");
});

beforeEach(() => {
  vi.spyOn(window, "scrollTo").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("ConvertMigrateScreen", () => {
  it("lists the chosen files and enables Process Videos only once statistics count some", async () => {
    const { native } = nativeFor();
    const stats = deferred<unknown>();
    native.handle("get_videos_stats", () => stats.promise);
    const user = userEvent.setup();
    render(<ConvertMigrateScreen />);
    expect(processButton()).toBeDisabled();

    await chooseAll(user);
    expect(
      within(screen.getByRole("list", { name: "Chosen videos" }))
        .getAllByRole("listitem")
        .map((item) => item.textContent),
    ).toEqual(["• a.mp4", "• b clip.mov", "• notes.txt"]);
    expect(screen.getByLabelText("Statistics")).toHaveTextContent("Videos number: 0Total size: 0");
    expect(processButton()).toBeDisabled();

    await act(async () => stats.resolve({ files_count: 3, total_bytes: 1_234_567 }));
    expect(screen.getByLabelText("Statistics")).toHaveTextContent(
      "Videos number: 3Total size: 1234567 bytes (1.23 MB)",
    );
    expect(processButton()).toBeEnabled();
    expect(native.calls("get_videos_stats")).toEqual([{ videos }]);
  });

  it("keeps Process Videos disabled when none of the files counts", async () => {
    const { native } = nativeFor();
    native.handle("get_videos_stats", () => ({ files_count: 0, total_bytes: 0 }));
    const user = userEvent.setup();
    render(<ConvertMigrateScreen />);
    await chooseAll(user);
    await waitFor(() => expect(native.calls("get_videos_stats")).toHaveLength(1));
    expect(screen.getByLabelText("Statistics")).toHaveTextContent("Videos number: 0Total size: 0");
    expect(processButton()).toBeDisabled();
  });

  it.each([
    [
      "the stored pattern and format, originals kept",
      { format: "mp4", filenamePattern: "{original_name}" },
      false,
      { filename_pattern: "{original_name}", format: "mp4", remove_originals: false },
    ],
    [
      "an empty stored pattern, originals removed",
      { format: "mov", filenamePattern: "" },
      true,
      { filename_pattern: "", format: "mov", remove_originals: true },
    ],
    [
      "a wrong-typed stored value",
      7,
      false,
      { filename_pattern: "", format: "", remove_originals: false },
    ],
  ])("sends %s", async (_name, stored, remove, expected) => {
    const { native, job } = nativeFor(stored);
    const user = userEvent.setup();
    render(<ConvertMigrateScreen />);
    await chooseAll(user);
    if (remove) await user.click(screen.getByRole("checkbox", { name: "Remove originals?" }));
    await waitFor(() => expect(processButton()).toBeEnabled());
    await user.click(processButton());
    await waitFor(() => expect(native.calls("convert_and_move")).toHaveLength(1));
    expect(native.calls("convert_and_move")[0]).toEqual({
      config: { ...expected, destination_folder: "/out", source_videos: videos },
    });
    await act(async () => job.resolve("convert-1-1"));
    expect(processButton()).toBeEnabled();
  });

  it("enables Cancel with the first job id, cancels that job and returns to idle", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { native, job } = nativeFor();
    const user = userEvent.setup();
    render(<ConvertMigrateScreen />);
    await chooseAll(user);
    await waitFor(() => expect(processButton()).toBeEnabled());
    await user.click(processButton());

    const cancel = screen.getByRole("button", { name: "Cancel" });
    expect(cancel).toBeDisabled();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "0");
    await waitFor(() =>
      expect(window.scrollTo).toHaveBeenCalledWith({ top: expect.any(Number), behavior: "smooth" }),
    );
    act(() => native.push("convert:progress", { percentage: 12 }));
    expect(cancel).toBeDisabled();
    act(() => native.push("convert:progress", { job_id: "convert-9-4", percentage: 30 }));
    expect(cancel).toBeEnabled();

    // Choices made while running go into the next job only.
    native.handle("plugin:dialog|open", () => ["/in/next.mp4"]);
    await user.click(screen.getByRole("button", { name: "Select videos" }));
    await screen.findByText("• next.mp4");
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "30");

    await user.click(cancel);
    await waitFor(() => expect(processButton()).toBeInTheDocument());
    expect(native.calls("cancel_convert")).toEqual([{ jobId: "convert-9-4" }]);
    expect(screen.queryByRole("progressbar")).toBeNull();
    await act(async () => job.reject(new Error("Job was cancelled")));
    expect(processButton()).toBeEnabled();
  });

  async function running() {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { native, job } = nativeFor();
    const user = userEvent.setup();
    render(<ConvertMigrateScreen />);
    await chooseAll(user);
    await waitFor(() => expect(processButton()).toBeEnabled());
    await user.click(processButton());
    return { log, native, job, user };
  }

  it("logs and returns to idle when the job call fails", async () => {
    const { log, job } = await running();
    await act(async () => job.reject(new Error("Unsupported output format")));
    expect(log).toHaveBeenCalledWith("Unsupported output format");
    expect(processButton()).toBeEnabled();
  });

  it("logs and returns to idle when the cancel fails", async () => {
    const { log, native, user } = await running();
    native.handle("cancel_convert", () => {
      throw new Error("Job not found");
    });
    act(() => native.push("convert:progress", { job_id: "convert-1-2", percentage: 99 }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(log).toHaveBeenCalledWith("Job not found"));
    expect(processButton()).toBeEnabled();
  });

  it("reports a job's end with what the screen holds when it ends", async () => {
    analyticsDouble.sent.length = 0;
    const { native, job, user } = await running();
    await user.click(screen.getByRole("checkbox", { name: "Remove originals?" }));
    act(() =>
      native.push("convert:finish", {
        ok: false,
        cancelled: false,
        elapsed_ms: 1234,
        job_id: "convert-1-3",
        error: "ffmpeg failed",
      }),
    );
    await waitFor(() => expect(analyticsDouble.sent).toHaveLength(1));
    expect(analyticsDouble.sent[0]).toEqual({
      event_type: "convert:process_finished_by_error",
      event_properties: {
        filename_pattern: "{original_name}",
        format: "mp4",
        destination_folder: "/out",
        source_videos: videos,
        remove_originals: true,
        stats: { files_count: 2, total_bytes: 1_234_567 },
        elapsed_ms: 1234,
        job_id: "convert-1-3",
        status: "error",
        error: "ffmpeg failed",
        env: "production",
        app_version: "1.3.3",
      },
    });
    await act(async () => job.reject(new Error("ffmpeg failed")));
  });
});
