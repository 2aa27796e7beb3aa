// What the analytics tests share: the settings, a clip, a watch on the page's outside
// connections and one real convert run.
import { readdir } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test, type IpcRoute, type Reelkit } from "./reelkit";
import { addMomentAt, card, chooseDestination, chooseVideos, playing, processAll } from "./moments";
import { copiesOf, videosForTheFile } from "./videos";

export const ANALYTICS_ORIGIN = "https://api.eu.amplitude.com";
export const DEVICE_ID = "e2eDeviceId_123456789";

export const settings = {
  "convert-migrate": { format: "mov", filenamePattern: "{original_name}-moved" },
  "cut-moments": { format: "mp4", filenamePattern: "{moment_number}-{moment_name}" },
  "default-moment-length": { before: 10, after: 10 },
  analytics: { deviceId: DEVICE_ID },
};

let clips: { shortClip?: string; movie?: string } = {};

// The clips of the file's tests, made once per worker and file: a one-second one to convert and
// one long enough for a preview to cut moments from.
export function withClips(): void {
  clips = videosForTheFile({
    shortClip: { file: "short.mp4", seconds: 1, size: "160x120", codec: "h264" },
    movie: { file: "match.mov", seconds: 8, size: "320x240", codec: "mpeg4" },
  });
}

// Everything the page asks of a host other than this machine, and every connection the page's
// policy refused.
export function watchTheOutside(page: Page) {
  const outside: string[] = [];
  const refused: string[] = [];
  page.on("request", (request) => {
    const host = new URL(request.url()).hostname;
    if (!["127.0.0.1", "localhost", "[::1]"].includes(host)) outside.push(request.url());
  });
  page.on("console", (message) => {
    if (message.type() === "error" && message.text().includes("Content Security Policy")) {
      refused.push(message.text());
    }
  });
  return { outside, refused };
}

// Converts one copy of the short clip on the Convert & Migrate screen and waits for its end.
export async function convertOnce(page: Page, reelkit: Reelkit, ipc: IpcRoute) {
  const work = test.info().outputPath("work");
  const [video] = await copiesOf(clips.shortClip ?? "", join(work, "in"), ["first.mp4"]);
  const destination = join(work, "out");
  await reelkit.writeConfig(settings);
  await reelkit.open(page);
  await page.getByRole("tab", { name: "Convert & Migrate" }).click();
  ipc.dialogAnswers.push([video], destination);
  await page.getByRole("button", { name: "Select videos" }).click();
  await page.getByRole("button", { name: "Destination folder:" }).click();
  await expect(page.getByLabel("Statistics")).toContainText("Videos number: 1");
  await page.getByRole("button", { name: "Process Videos", exact: true }).click();
  await expect.poll(() => ipc.events("convert:finish")).toHaveLength(1);
  await expect(page.getByRole("button", { name: "Process Videos", exact: true })).toBeVisible();
  expect(await readdir(destination)).toEqual(["first-moved.mov"]);
  return { video, destination };
}

// Cuts one moment of the movie clip on the Cut Moments screen and waits for the job's end.
export async function cutOnce(page: Page, reelkit: Reelkit, ipc: IpcRoute) {
  const destination = join(test.info().outputPath("work"), "clips");
  await reelkit.writeConfig(settings);
  await reelkit.open(page);
  await chooseVideos(page, ipc, [clips.movie ?? ""]);
  const only = card(page, "match.mov");
  await playing(only);
  await addMomentAt(only, 4);
  await chooseDestination(page, ipc, destination);
  await processAll(page).click();
  await expect.poll(() => ipc.events("cut_moments:finish")).toHaveLength(1);
  await expect(processAll(page)).toBeVisible();
  expect(await readdir(destination)).toEqual(["1-.mp4"]);
  return { destination };
}
