import { mkdir, readdir } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test, type IpcRoute, type Reelkit } from "./support/reelkit";
import { copiesOf, makeVideo, videosForTheFile } from "./support/videos";

const clips = videosForTheFile({
  shortClip: { file: "short.mp4", seconds: 1, size: "160x120", codec: "h264" },
});

const settings = (convert: { format: string; filenamePattern: string }) => ({
  "convert-migrate": convert,
  "cut-moments": { format: "mp4", filenamePattern: "{moment_number}-{moment_name}" },
  "default-moment-length": { before: 10, after: 10 },
  analytics: { deviceId: "e2eDeviceId_123456789" },
});

async function openConvert(page: Page, reelkit: Reelkit) {
  await reelkit.open(page);
  await page.getByRole("tab", { name: "Convert & Migrate" }).click();
  await expect(page.getByRole("heading", { name: "Convert & Migrate Videos" })).toBeVisible();
}

// Chooses the videos and the destination through the routed native dialogs.
async function choose(page: Page, ipc: IpcRoute, videos: string[], destination: string) {
  ipc.dialogAnswers.push(videos, destination);
  await page.getByRole("button", { name: "Select videos" }).click();
  await page.getByRole("button", { name: "Destination folder:" }).click();
  await expect(page.getByText(destination, { exact: true })).toBeVisible();
}

const processButton = (page: Page) =>
  page.getByRole("button", { name: "Process Videos", exact: true });
const cancelButton = (page: Page) => page.getByRole("button", { name: "Cancel", exact: true });

test("the Configuration dialog saves to the file and disables Save again", async ({
  page,
  reelkit,
}) => {
  await openConvert(page, reelkit);
  await page.getByRole("button", { name: "Configuration" }).click();
  const dialog = page.getByRole("dialog");
  const save = dialog.getByRole("button", { name: "Save" });
  await expect(save).toBeDisabled();
  await dialog.getByLabel("Output Format:").selectOption("MOV");
  await dialog.getByLabel("File Naming Pattern:").fill("{datetime_start}_{original_name}");
  await page.screenshot({ path: test.info().outputPath("configuration-dialog.png") });
  await save.click();
  await expect(dialog).toBeHidden();

  await expect
    .poll(async () => (await reelkit.readConfig())["convert-migrate"])
    .toEqual({ format: "mov", filenamePattern: "{datetime_start}_{original_name}" });
  await page.getByRole("button", { name: "Configuration" }).click();
  await expect(dialog.getByLabel("Output Format:")).toHaveValue("mov");
  await expect(save).toBeDisabled();
});

for (const removeOriginals of [false, true]) {
  test(`a run converts into the destination with the stored pattern and format, ${
    removeOriginals ? "removing" : "keeping"
  } the originals`, async ({ page, reelkit, ipc }) => {
    const work = test.info().outputPath("work");
    const videos = await copiesOf(clips.shortClip, join(work, "in"), ["first.mp4", "second.mp4"]);
    const destination = join(work, "out");
    await reelkit.writeConfig(
      settings({ format: "mov", filenamePattern: "{original_name}-moved" }),
    );
    await openConvert(page, reelkit);

    await choose(page, ipc, videos, destination);
    await expect(
      page.getByRole("list", { name: "Chosen videos" }).getByRole("listitem"),
    ).toHaveText(["• first.mp4", "• second.mp4"]);
    await expect(page.getByLabel("Statistics")).toContainText("Videos number: 2");
    await expect(processButton(page)).toBeEnabled();
    if (removeOriginals) {
      await page.getByRole("checkbox", { name: "Remove originals?" }).check();
    } else {
      await page.screenshot({
        path: test.info().outputPath("convert-screen-files-chosen.png"),
        fullPage: true,
      });
    }
    expect(ipc.dialogsAsked()).toEqual([
      {
        multiple: true,
        title: "Select Video Files",
        filters: [
          {
            name: "Video files",
            extensions: ["mp4", "mov", "avi", "flv", "mpeg", "mpg", "ts", "mts", "m2ts"],
          },
        ],
      },
      {
        directory: true,
        multiple: false,
        recursive: false,
        title: "Select Directory",
        canCreateDirectories: true,
      },
    ]);

    // The job's answer is held back until the panel has shown the end.
    ipc.hold((message) => message.id !== undefined && message.id === convertRequestId(ipc));
    await processButton(page).click();
    await expect(page.getByRole("progressbar", { name: "Processing" })).toHaveAttribute(
      "aria-valuenow",
      "100",
    );
    await expect(page.getByText("100%")).toBeVisible();
    if (!removeOriginals) {
      await page.screenshot({ path: test.info().outputPath("convert-screen-at-the-end.png") });
    }
    await expect
      .poll(() => ipc.events("convert:finish"))
      .toEqual([expect.objectContaining({ ok: true, cancelled: false })]);
    ipc.release();
    await expect(processButton(page)).toBeVisible();
    await expect(page.getByRole("progressbar")).toHaveCount(0);

    expect((await readdir(destination)).sort()).toEqual(["first-moved.mov", "second-moved.mov"]);
    expect((await readdir(join(work, "in"))).sort()).toEqual(
      removeOriginals ? [] : ["first.mp4", "second.mp4"],
    );
  });
}

function convertRequestId(ipc: IpcRoute): unknown {
  return ipc.sent.find((m) => m.cmd === "convert_and_move")?.id;
}

test("Cancel is enabled by the first progress event and stops a long job", async ({
  page,
  reelkit,
  ipc,
}) => {
  const work = test.info().outputPath("work");
  await mkdir(join(work, "in"), { recursive: true });
  // An mpeg4 source must be re-encoded for mp4, which takes long enough to cancel.
  const long = await makeVideo(join(work, "in", "long.avi"), {
    seconds: 60,
    size: "640x480",
    codec: "mpeg4",
  });
  const destination = join(work, "out");
  await reelkit.writeConfig(settings({ format: "mp4", filenamePattern: "{original_name}" }));
  await openConvert(page, reelkit);
  await choose(page, ipc, [long], destination);
  await expect(processButton(page)).toBeEnabled();

  ipc.hold((message) => message.event === "convert:progress");
  await processButton(page).click();
  await expect.poll(() => ipc.events("convert:progress").length).toBeGreaterThan(0);
  await expect(cancelButton(page)).toBeDisabled();
  ipc.release();
  await expect(cancelButton(page)).toBeEnabled();

  await cancelButton(page).click();
  await expect(processButton(page)).toBeVisible();
  const jobId = ipc.events("convert:progress")[0]?.job_id;
  expect(ipc.sent.filter((m) => m.cmd === "cancel_convert").map((m) => m.args)).toEqual([
    { jobId },
  ]);
  await expect
    .poll(() => ipc.events("convert:finish"))
    .toEqual([expect.objectContaining({ job_id: jobId, ok: false, cancelled: true })]);
  expect(await readdir(destination).catch(() => [])).toEqual([]);
  expect(await readdir(join(work, "in"))).toEqual(["long.avi"]);
});

test("switching tabs and back gives an empty Convert & Migrate screen", async ({
  page,
  reelkit,
  ipc,
}) => {
  await reelkit.writeConfig(settings({ format: "mp4", filenamePattern: "{original_name}" }));
  await openConvert(page, reelkit);
  await choose(page, ipc, [clips.shortClip], "/tmp");
  await expect(page.getByLabel("Statistics")).toContainText("Videos number: 1");

  await page.getByRole("tab", { name: "Cut Moments" }).click();
  await page.getByRole("tab", { name: "Convert & Migrate" }).click();
  await expect(page.getByRole("list", { name: "Chosen videos" })).toHaveCount(0);
  await expect(page.getByLabel("Statistics")).toContainText("Videos number: 0");
  await expect(page.getByText("Select destination folder for converted videos")).toBeVisible();
  await expect(processButton(page)).toBeDisabled();
});

test("a wrong-typed setting does not break the screen", async ({ page, reelkit }) => {
  await reelkit.writeConfig({
    ...settings({ format: "mp4", filenamePattern: "" }),
    "convert-migrate": 5,
  });
  await openConvert(page, reelkit);
  await page.getByRole("button", { name: "Configuration" }).click();
  await expect(page.getByRole("dialog").getByLabel("File Naming Pattern:")).toHaveValue("");
});
