// What the Cut Moments tests do on the page, as a user would.
import { expect, type Locator, type Page } from "@playwright/test";
import type { IpcRoute } from "./reelkit";

export async function chooseVideos(page: Page, ipc: IpcRoute, videos: string[]) {
  ipc.dialogAnswers.push(videos);
  await page.getByRole("button", { name: "Add Video Files" }).click();
}

export async function chooseDestination(page: Page, ipc: IpcRoute, folder: string) {
  ipc.dialogAnswers.push(folder);
  await page.getByRole("button", { name: "Destination folder:" }).click();
  await expect(page.getByText(folder, { exact: true })).toBeVisible();
}

export const card = (page: Page, name: string) => page.getByRole("article", { name });
export const moments = (cardLocator: Locator) => cardLocator.getByRole("listitem");

// Waits until the card's player holds the current frame of its preview (making a preview on a
// busy machine takes a while: the time-out is a hang guard).
export async function playing(cardLocator: Locator) {
  await expect
    .poll(
      () => cardLocator.locator("video").evaluate((video: HTMLVideoElement) => video.readyState),
      { timeout: 90_000 },
    )
    .toBeGreaterThanOrEqual(2); // HAVE_CURRENT_DATA
  await expect(cardLocator.getByText("Preparing video…")).toBeHidden();
}

// Moves the card's playhead and marks a moment there.
export async function addMomentAt(cardLocator: Locator, seconds: number) {
  await cardLocator.locator("video").evaluate((video: HTMLVideoElement, at) => {
    video.currentTime = at;
  }, seconds);
  const shown = `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, "0")}`;
  const label = `Add Moment at ${shown}`;
  await cardLocator.getByRole("button", { name: label }).click();
}

export const processAll = (page: Page) => page.getByRole("button", { name: /^Process All/ });
