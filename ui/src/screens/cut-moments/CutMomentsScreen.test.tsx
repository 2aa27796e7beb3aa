import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AnalyticsService } from "../../lib/analytics/analytics-service";
import { loadSettingsStore } from "../../lib/settings";
import { deferred } from "../../testing/deferred";
import { installNative } from "../../testing/native-double";
import { CutMomentsScreen } from "./CutMomentsScreen";

const chosen = ["/in/a.mov", "/in/b.mts"];

// The native side of the screen: the dialogs answer `chosen` and "/out", previews are made in
// "/cache", the job stays pending until the test ends it.
function nativeFor(videos = chosen) {
  const native = installNative({
    "cut-moments": { format: "mp4", filenamePattern: "{moment_number}-{moment_name}" },
    "default-moment-length": { before: 10, after: 10 },
  });
  const job = deferred<string>();
  native.handle("plugin:dialog|open", (args) => (args.directory ? "/out" : videos));
  native.handle("prepare_preview", (args) => `/cache/${String(args.inputPath).slice(4)}.mp4`);
  native.handle("get_videos_stats", (args) => ({
    files_count: (args.videos as string[]).length,
    total_bytes: 1000,
  }));
  native.handle("cut_moments", () => job.promise);
  native.handle("cancel_cut_moments", () => null);
  return { native, job };
}

const card = (name: string) => screen.getByRole("article", { name });
const playerOf = (name: string) => card(name).querySelector("video") as HTMLVideoElement;
const addButton = (name: string) =>
  within(card(name)).getByRole("button", { name: /^Add Moment at/ });

// The player has its first frame of a video `duration` seconds long.
function playerReady(name: string, duration = 60) {
  const video = playerOf(name);
  Object.defineProperty(video, "duration", { configurable: true, value: duration });
  fireEvent.loadedData(video);
}

function playheadAt(name: string, seconds: number) {
  const video = playerOf(name);
  video.currentTime = seconds;
  fireEvent.timeUpdate(video);
}

async function chooseVideos(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "Add Video Files" }));
  await waitFor(() => expect(playerOf("b.mts")).not.toBeNull());
}

async function addMomentAt(user: ReturnType<typeof userEvent.setup>, name: string, at: number) {
  playheadAt(name, at);
  await user.click(addButton(name));
}

const momentsOf = (name: string) => within(card(name)).queryAllByRole("listitem");
const momentCard = (name: string, index: number) => momentsOf(name)[index] as HTMLElement;

beforeAll(async () => {
  installNative();
  await loadSettingsStore();
});

beforeEach(() => {
  vi.spyOn(window, "scrollTo").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

// The screens drive many renders per test; the time-out only guards against a hang on a busy machine.
describe("CutMomentsScreen", { timeout: 30_000 }, () => {
  it("plays each chosen video's preview and cuts every moment with the fields as edited", async () => {
    const { native, job } = nativeFor();
    const user = userEvent.setup();
    render(<CutMomentsScreen />);
    expect(screen.getByRole("button", { name: "Process All" })).toBeDisabled();

    await chooseVideos(user);
    expect(native.calls("plugin:dialog|open")[0]).toMatchObject({
      filters: [
        {
          name: "Video files",
          extensions: ["mp4", "mov", "avi", "ts", "mts", "m2ts", "flv", "mpeg", "mpg"],
        },
      ],
    });
    expect(native.calls("prepare_preview")).toEqual([
      { inputPath: "/in/a.mov" },
      { inputPath: "/in/b.mts" },
    ]);
    const video = playerOf("a.mov");
    expect(video).toHaveAttribute("src", "/asset/%2Fcache%2Fa.mov.mp4?r=0");
    expect(video.muted).toBe(true);
    expect(video).toHaveAttribute("preload", "auto");
    expect(screen.getAllByText("Preparing video…")).toHaveLength(2);
    expect(addButton("a.mov")).toBeDisabled();

    playerReady("a.mov", 75);
    playerReady("b.mts");
    expect(screen.queryByText("Preparing video…")).toBeNull();
    playheadAt("a.mov", 12.345678);
    expect(within(card("a.mov")).getByText("0:12 / 1:15")).toBeInTheDocument();
    await user.click(addButton("a.mov"));
    await addMomentAt(user, "b.mts", 3);
    await addMomentAt(user, "a.mov", 40.5);

    expect(momentsOf("a.mov").map((item) => item.textContent)).toEqual([
      expect.stringMatching(/^#1 at 0:12.*Extract: from 0:02 to 0:22 \(0:20\)$/),
      expect.stringMatching(/^#2 at 0:40.*Extract: from 0:30 to 0:50 \(0:20\)$/),
    ]);
    expect(momentsOf("b.mts")[0]).toHaveTextContent(
      /^#1 at 0:03.*Extract: from 0:00 to 0:13 \(0:13\)$/,
    );

    const first = within(momentCard("a.mov", 0));
    // Statistics are asked again on every edit, a name's included.
    const asked = native.calls("get_videos_stats").length;
    await user.type(first.getByPlaceholderText("Name"), "Goal");
    await waitFor(() => expect(native.calls("get_videos_stats")).toHaveLength(asked + 4));
    const after = within(momentCard("a.mov", 1)).getByLabelText("After");
    await user.clear(after);
    expect(momentsOf("a.mov")[1]).toHaveTextContent("to 0:50 (0:20)");
    await user.type(after, "4");
    expect(momentsOf("a.mov")[1]).toHaveTextContent("to 0:44 (0:14)");

    await user.click(screen.getByRole("button", { name: "Destination folder:" }));
    const process = screen.getByRole("button", { name: "Process All (3 Moments)" });
    await waitFor(() => expect(process).toBeEnabled());
    await user.click(process);
    await waitFor(() => expect(native.calls("cut_moments")).toHaveLength(1));
    expect(native.calls("cut_moments")[0]).toEqual({
      config: {
        filename_pattern: "{moment_number}-{moment_name}",
        format: "mp4",
        destination_folder: "/out",
        moments: [
          { video: "/in/a.mov", value: 12.345678, before: 10, after: 10, name: "Goal" },
          { video: "/in/b.mts", value: 3, before: 10, after: 10, name: "" },
          { video: "/in/a.mov", value: 40.5, before: 10, after: 4, name: "" },
        ],
      },
    });
    expect(native.calls("get_videos_stats").at(-1)).toEqual({
      videos: ["/in/a.mov", "/in/b.mts", "/in/a.mov"],
    });
    await act(async () => job.resolve("convert-1-1"));
    expect(screen.getByRole("button", { name: "Process All (3 Moments)" })).toBeEnabled();
  });

  it("tracks the start, enables Cancel with the first job id and tracks how the job ended", async () => {
    const track = vi.spyOn(AnalyticsService, "track");
    const { native, job } = nativeFor(["/in/a.mov"]);
    const user = userEvent.setup();
    render(<CutMomentsScreen />);
    await user.click(screen.getByRole("button", { name: "Add Video Files" }));
    await waitFor(() => expect(playerOf("a.mov")).not.toBeNull());
    playerReady("a.mov");
    await addMomentAt(user, "a.mov", 5);
    await user.click(screen.getByRole("button", { name: "Destination folder:" }));
    await waitFor(() => expect(screen.getByRole("button", { name: /^Process All/ })).toBeEnabled());
    await user.click(screen.getByRole("button", { name: /^Process All/ }));

    const properties = {
      filename_pattern: "{moment_number}-{moment_name}",
      format: "mp4",
      destination_folder: "/out",
      moments: [{ video: "/in/a.mov", value: 5, before: 10, after: 10, name: "" }],
      stats: { files_count: 1, total_bytes: 1000 },
    };
    expect(track).toHaveBeenCalledWith("cut_moments:process_begin", properties);
    const cancel = screen.getByRole("button", { name: "Cancel" });
    expect(cancel).toBeDisabled();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "0");
    act(() => native.push("cut_moments:progress", { percentage: 10 }));
    expect(cancel).toBeDisabled();
    act(() => native.push("cut_moments:progress", { job_id: "convert-5-2", percentage: 20 }));
    expect(cancel).toBeEnabled();
    await waitFor(() =>
      expect(window.scrollTo).toHaveBeenCalledWith({ top: expect.any(Number), behavior: "smooth" }),
    );

    await user.click(cancel);
    expect(native.calls("cancel_cut_moments")).toEqual([{ jobId: "convert-5-2" }]);
    await screen.findByRole("button", { name: /^Process All/ });
    act(() =>
      native.push("cut_moments:finish", {
        ok: false,
        cancelled: true,
        elapsed_ms: 900,
        job_id: "convert-5-2",
      }),
    );
    expect(track).toHaveBeenLastCalledWith("cut_moments:process_cancel_by_user", {
      ...properties,
      elapsed_ms: 900,
      job_id: "convert-5-2",
      status: "cancelled",
    });
    act(() => native.push("preview:finish", { ok: false, cancelled: true, elapsed_ms: 1 }));
    expect(track).toHaveBeenCalledTimes(2);
    await act(async () => job.resolve("convert-5-2"));
  });

  it("empties the moments on a new choice and drops only a removed video's moments", async () => {
    const { native } = nativeFor(["/in/a.mov", "/in/b.mts", "/in/c.mp4"]);
    const user = userEvent.setup();
    render(<CutMomentsScreen />);
    await chooseVideos(user);
    for (const name of ["a.mov", "b.mts", "c.mp4"]) playerReady(name);
    await addMomentAt(user, "a.mov", 1);
    await addMomentAt(user, "b.mts", 2);
    await addMomentAt(user, "c.mp4", 3);
    await addMomentAt(user, "c.mp4", 4);
    expect(screen.getByRole("button", { name: "Process All (4 Moments)" })).toBeInTheDocument();

    await user.click(within(card("b.mts")).getByRole("button", { name: "Remove video" }));
    expect(screen.queryByRole("article", { name: "b.mts" })).toBeNull();
    expect(screen.getByRole("button", { name: "Process All (3 Moments)" })).toBeInTheDocument();
    expect(momentsOf("c.mp4").map((item) => item.textContent?.slice(0, 9))).toEqual([
      "#1 at 0:0",
      "#2 at 0:0",
    ]);
    // The card after the removed one starts afresh and asks for its preview again.
    expect(native.calls("prepare_preview").map((args) => args.inputPath)).toEqual([
      "/in/a.mov",
      "/in/b.mts",
      "/in/c.mp4",
      "/in/c.mp4",
    ]);

    await user.click(screen.getByRole("button", { name: "Add Video Files" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Process All" })).toBeDisabled());
    expect(
      screen.getAllByText("No moments added yet. Play the video and add moments."),
    ).toHaveLength(3);
  });

  it("reloads a preview after playback errors until it gives up, and seeks to the clip's whole seconds", async () => {
    const { native } = nativeFor();
    native.handle("prepare_preview", (args) => {
      if (args.inputPath === "/in/b.mts") throw new Error("ffprobe failed");
      return "/cache/a 1.mp4";
    });
    const user = userEvent.setup();
    render(<CutMomentsScreen />);
    await user.click(screen.getByRole("button", { name: "Add Video Files" }));
    await waitFor(() => expect(playerOf("a.mov")).not.toBeNull());

    for (const reload of [1, 2, 3]) {
      const before = playerOf("a.mov");
      fireEvent.error(before);
      expect(playerOf("a.mov")).not.toBe(before);
      expect(playerOf("a.mov")).toHaveAttribute("src", `/asset/%2Fcache%2Fa%201.mp4?r=${reload}`);
    }
    playerReady("a.mov");
    await addMomentAt(user, "a.mov", 12.7);
    const goTo = within(momentCard("a.mov", 0)).getByRole("button", { name: "Go to Moment" });
    await user.clear(within(momentCard("a.mov", 0)).getByLabelText("Before"));
    await user.type(within(momentCard("a.mov", 0)).getByLabelText("Before"), "2");
    playheadAt("a.mov", 50);
    await user.click(goTo);
    expect(playerOf("a.mov").currentTime).toBe(10);
    expect(HTMLMediaElement.prototype.play).toHaveBeenCalledOnce();

    fireEvent.error(playerOf("a.mov"));
    expect(within(card("a.mov")).getByText("Preview could not be played")).toBeInTheDocument();
    expect(playerOf("a.mov")).toBeNull();
    expect(addButton("a.mov")).toBeDisabled();

    // A preview that could not be made leaves its card preparing; the card can still go.
    expect(within(card("b.mts")).getByText("Preparing video…")).toBeInTheDocument();
    expect(addButton("b.mts")).toBeDisabled();
    await user.click(within(card("b.mts")).getByRole("button", { name: "Remove video" }));
    expect(screen.queryByRole("article", { name: "b.mts" })).toBeNull();
  });

  it("saves the default length 500 ms after the last edit, holds the save while a field is empty, and the next moment takes it", async () => {
    const { native } = nativeFor(["/in/a.mov"]);
    const user = userEvent.setup();
    render(<CutMomentsScreen />);
    const before = await screen.findByLabelText("Seconds Before");
    await user.click(screen.getByRole("button", { name: "Add Video Files" }));
    await waitFor(() => expect(playerOf("a.mov")).not.toBeNull());
    playerReady("a.mov");

    await user.clear(before);
    await new Promise((resolve) => setTimeout(resolve, 700));
    expect(native.calls("plugin:store|save")).toEqual([]);

    await user.type(before, "15");
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(native.calls("plugin:store|save")).toEqual([]);
    await waitFor(() =>
      expect(native.file?.["default-moment-length"]).toEqual({ before: 15, after: 10 }),
    );
    expect(native.calls("plugin:store|save")).toHaveLength(1);

    await addMomentAt(user, "a.mov", 30);
    expect(momentsOf("a.mov")[0]).toHaveTextContent("Extract: from 0:15 to 0:40 (0:25)");
  });
});
