import { execFile } from "node:child_process";
import { mkdir, readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Page } from "@playwright/test";
import { expect, test, type IpcRoute, type Reelkit } from "./support/reelkit";
import {
  addMomentAt,
  card,
  chooseDestination,
  chooseVideos,
  moments,
  playing,
  processAll,
} from "./support/moments";
import { videosForTheFile } from "./support/videos";

const run = promisify(execFile);

// MPEG-4 video (mpeg4) is re-encoded into the clips, so their lengths are exact.
const videos = videosForTheFile({
  movie: { file: "match.mov", seconds: 8, size: "320x240", codec: "mpeg4" },
  stream: { file: "stream.mts", seconds: 8, size: "320x240", codec: "mpeg4" },
  // long enough to cancel while it is cut
  long: { file: "long.mov", seconds: 40, size: "1280x720", codec: "mpeg4" },
});

const settings = (length: { before: number; after: number }) => ({
  "convert-migrate": { format: "mp4", filenamePattern: "{original_name}" },
  "cut-moments": { format: "mp4", filenamePattern: "{moment_number}-{moment_name}" },
  "default-moment-length": length,
  analytics: { deviceId: "e2eDeviceId_123456789" },
});

async function openScreen(page: Page, reelkit: Reelkit, length = { before: 1, after: 1 }) {
  await reelkit.writeConfig(settings(length));
  await reelkit.open(page);
  await expect(page.getByRole("heading", { name: "Cut Video Moments" })).toBeVisible();
}

async function durationOf(path: string): Promise<number> {
  const { stdout } = await run("ffprobe", [
    "-v",
    "error",
    "-show_entries",
    "format=duration",
    "-of",
    "csv=p=0",
    path,
  ]);
  return Number(stdout.trim());
}

// The videos whose prepare_preview call answered an error.
function failedPreviews(ipc: IpcRoute): string[] {
  const failed = new Set(ipc.received.filter((m) => "error" in m).map((m) => m.id));
  return ipc.sent
    .filter((m) => m.cmd === "prepare_preview" && failed.has(m.id))
    .map((m) => String(m.args?.inputPath))
    .sort();
}

const cancelButton = (page: Page) => page.getByRole("button", { name: "Cancel", exact: true });

test("moments marked in a .mov and an .mts preview are cut into clips named by the stored pattern", async ({
  page,
  reelkit,
  ipc,
}) => {
  await openScreen(page, reelkit);
  await chooseVideos(page, ipc, [videos.movie, videos.stream]);
  expect(ipc.dialogsAsked()[0]).toEqual({
    multiple: true,
    title: "Select Video Files",
    filters: [
      {
        name: "Video files",
        extensions: ["mp4", "mov", "avi", "ts", "mts", "m2ts", "flv", "mpeg", "mpg"],
      },
    ],
  });
  const first = card(page, "match.mov");
  const second = card(page, "stream.mts");
  await playing(first);
  await playing(second);
  await expect(first.getByText(/^0:00 \/ 0:0[78]$/)).toBeVisible();

  await addMomentAt(first, 2);
  await addMomentAt(second, 4);
  await addMomentAt(first, 5);
  await addMomentAt(second, 6);
  await moments(first).nth(0).getByPlaceholder("Name").fill("goal");
  await moments(first).nth(1).getByLabel("Before").fill("2");
  await moments(second).nth(1).getByRole("button", { name: "Remove moment" }).click();

  await expect(moments(first)).toHaveCount(2);
  await expect(moments(first).nth(0)).toContainText("#1 at 0:02");
  await expect(moments(first).nth(1)).toContainText("Extract: from 0:03 to 0:06 (0:03)");
  await expect(moments(second)).toHaveCount(1);
  await expect(moments(second).nth(0)).toContainText("Extract: from 0:03 to 0:05 (0:02)");
  await expect(first.getByRole("heading", { name: "Moments (2)" })).toBeVisible();

  const destination = test.info().outputPath("clips");
  await chooseDestination(page, ipc, destination);
  await expect(processAll(page)).toHaveText("Process All (3 Moments)");
  await expect(processAll(page)).toBeEnabled();
  await page.screenshot({
    path: test.info().outputPath("cut-moments-two-cards.png"),
    fullPage: true,
  });

  await processAll(page).click();
  await expect(processAll(page)).toBeEnabled({ timeout: 60_000 });
  expect(ipc.events("cut_moments:finish")).toEqual([
    expect.objectContaining({ ok: true, cancelled: false }),
  ]);
  expect((await readdir(destination)).sort()).toEqual(["1-goal.mp4", "2-.mp4", "3-.mp4"]);
  const lengths = await Promise.all(
    ["1-goal.mp4", "2-.mp4", "3-.mp4"].map((name) => durationOf(join(destination, name))),
  );
  expect(lengths[0]).toBeCloseTo(2, 0);
  expect(lengths[1]).toBeCloseTo(2, 0);
  expect(lengths[2]).toBeCloseTo(3, 0);
});

test("the default length typed into Seconds Before is saved after a pause and taken by the next moment; a new choice empties the moments", async ({
  page,
  reelkit,
  ipc,
}) => {
  await openScreen(page, reelkit, { before: 10, after: 10 });
  await chooseVideos(page, ipc, [videos.movie]);
  const only = card(page, "match.mov");
  await playing(only);
  await addMomentAt(only, 3);
  await expect(moments(only).nth(0)).toContainText("Extract: from 0:00 to 0:13 (0:13)");

  await page.getByLabel("Seconds Before").fill("15");
  await page.getByLabel("Seconds After").fill("2");
  await expect
    .poll(async () => (await reelkit.readConfig())["default-moment-length"])
    .toEqual({ before: 15, after: 2 });

  await addMomentAt(only, 6);
  await expect(moments(only).nth(0)).toContainText("Extract: from 0:00 to 0:13 (0:13)");
  await expect(moments(only).nth(1)).toContainText("Extract: from 0:00 to 0:08 (0:08)");
  await moments(only).nth(1).getByLabel("Before").fill("1");
  await expect(moments(only).nth(1)).toContainText("Extract: from 0:05 to 0:08 (0:03)");

  await chooseVideos(page, ipc, [videos.movie, videos.stream]);
  await expect(page.getByText("No moments added yet. Play the video and add moments.")).toHaveCount(
    2,
  );
  await expect(processAll(page)).toHaveText("Process All");
});

test("Cancel stops a long job: it is enabled by the job id and leaves no clip", async ({
  page,
  reelkit,
  ipc,
}) => {
  test.setTimeout(240_000);
  await openScreen(page, reelkit, { before: 20, after: 20 });
  await chooseVideos(page, ipc, [videos.long]);
  const only = card(page, "long.mov");
  await playing(only);
  for (const at of [1, 3, 5]) await addMomentAt(only, at);
  await addMomentAt(only, 9);
  const destination = test.info().outputPath("clips");
  await chooseDestination(page, ipc, destination);

  // Progress is held back at first: without a job id there is nothing to cancel.
  ipc.hold((message) => message.event === "cut_moments:progress");
  await processAll(page).click();
  await expect(page.getByRole("progressbar")).toBeVisible();
  await expect.poll(() => ipc.events("cut_moments:progress").length).toBeGreaterThan(0);
  await expect(cancelButton(page)).toBeDisabled();
  ipc.release();
  await expect(cancelButton(page)).toBeEnabled();
  await cancelButton(page).click();

  await expect(processAll(page)).toHaveText("Process All (4 Moments)");
  await expect
    .poll(() => ipc.events("cut_moments:finish"))
    .toEqual([expect.objectContaining({ ok: false, cancelled: true })]);
  const jobId = ipc.events("cut_moments:progress")[0]?.job_id;
  expect(ipc.sent.filter((m) => m.cmd === "cancel_cut_moments").map((m) => m.args)).toEqual([
    { jobId },
  ]);
  // Clips finished before the cancel stay; the one being cut leaves nothing behind.
  const left = await readdir(destination);
  expect(left.length).toBeLessThan(4);
  expect(left.filter((name) => name.startsWith(".") || name.endsWith(".part"))).toEqual([]);
});

test("videos without a preview stay preparing while the rest of the screen works, and a moment near the end cuts what exists", async ({
  page,
  reelkit,
  ipc,
}) => {
  const folder = test.info().outputPath("in");
  await mkdir(folder, { recursive: true });
  const notAVideo = join(folder, "notes.mp4");
  await writeFile(notAVideo, "these are notes, not a video\n");
  const vanished = join(folder, "vanished.mov");
  await openScreen(page, reelkit, { before: 1, after: 10 });
  await chooseVideos(page, ipc, [notAVideo, vanished, videos.movie]);

  const good = card(page, "match.mov");
  await playing(good);
  for (const name of ["notes.mp4", "vanished.mov"]) {
    await expect(card(page, name).getByText("Preparing video…")).toBeVisible();
    await expect(card(page, name).getByRole("button", { name: /^Add Moment at/ })).toBeDisabled();
  }
  // Both previews were refused, not merely slow.
  await expect.poll(() => failedPreviews(ipc)).toEqual([notAVideo, vanished].sort());

  await addMomentAt(good, 7);
  await page.screenshot({
    path: test.info().outputPath("cut-moments-previews-refused.png"),
    fullPage: true,
  });
  await card(page, "vanished.mov").getByRole("button", { name: "Remove video" }).click();
  await expect(page.getByRole("article")).toHaveCount(2);
  const destination = test.info().outputPath("clips");
  await chooseDestination(page, ipc, destination);
  await processAll(page).click();
  await expect(processAll(page)).toHaveText("Process All (1 Moments)", { timeout: 60_000 });
  await expect(processAll(page)).toBeEnabled();
  expect(await readdir(destination)).toEqual(["1-.mp4"]);
  // The moment asked for 6 s to 17 s of an 8 s video.
  expect(await durationOf(join(destination, "1-.mp4"))).toBeCloseTo(2, 0);
  await expect(card(page, "notes.mp4").getByText("Preparing video…")).toBeVisible();
});
