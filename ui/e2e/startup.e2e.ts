import { expect, test } from "./support/reelkit";

const defaults = {
  "convert-migrate": { format: "mp4", filenamePattern: "{original_name}" },
  "cut-moments": { format: "mp4", filenamePattern: "{moment_number}-{moment_name}" },
  "default-moment-length": { before: 10, after: 10 },
};

test("first start writes the four settings and opens on Cut Moments", async ({
  page,
  reelkit,
  ipc,
}) => {
  // The update check's answer is held back, so the start-up screen stays long enough to see.
  const isCheck = (id: unknown) =>
    ipc.sent.some((sent) => sent.cmd === "plugin:updater|check" && sent.id === id);
  ipc.hold((message) => isCheck(message.id));
  await reelkit.open(page);
  await expect(page).toHaveTitle("reelkit");
  await expect(page.getByRole("status")).toHaveText("Initializing...");
  await page.screenshot({ path: test.info().outputPath("start-up-screen.png") });
  ipc.release();

  await expect(page.getByRole("tab", { name: "Cut Moments" })).toHaveAttribute(
    "aria-selected",
    "true",
  );
  await expect(page.getByRole("heading", { level: 1, name: "REELKIT" })).toBeVisible();
  const config = await reelkit.readConfig();
  expect(Object.keys(config).sort()).toEqual([
    "analytics",
    "convert-migrate",
    "cut-moments",
    "default-moment-length",
  ]);
  expect(config).toMatchObject(defaults);
  expect(config.analytics).toEqual({ deviceId: expect.stringMatching(/^[A-Za-z0-9_-]{21}$/) });
});

test("a stored device id stays, and an empty one keeps the start-up screen", async ({
  page,
  reelkit,
  ipc,
}) => {
  await reelkit.writeConfig({ ...defaults, analytics: { deviceId: "" } });
  await reelkit.open(page);
  await expect.poll(() => ipc.sent.some((m) => m.cmd === "plugin:updater|check")).toBe(true);
  await expect
    .poll(() => ipc.received.some((m) => m.id === ipc.sent.at(-1)?.id && "ok" in m))
    .toBe(true);
  await page.waitForTimeout(500);
  await expect(page.getByRole("status")).toHaveText("Initializing...");
  await expect(page.getByRole("tab")).toHaveCount(0);
  expect(await reelkit.readConfig()).toEqual({ ...defaults, analytics: { deviceId: "" } });
});
