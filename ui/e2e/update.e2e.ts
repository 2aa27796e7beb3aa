import type { Page, WebSocketRoute } from "@playwright/test";
import { expect, test, type IpcMessage } from "./support/reelkit";

// The updater's side of the connection is played by the test: the check, the download with
// its events to the calling connection, and the restart (which never answers). Everything
// else reaches the real reelkit.
class UpdaterRoute {
  readonly asked: string[] = [];
  private page: WebSocketRoute | undefined;
  private download: IpcMessage | undefined;

  constructor(private readonly check: { ok: unknown } | { error: string }) {}

  async install(page: Page): Promise<void> {
    await page.routeWebSocket(/\/ipc$/, (route) => {
      this.page = route;
      const server = route.connectToServer();
      route.onMessage((text) => {
        const message = JSON.parse(String(text)) as IpcMessage;
        const cmd = message.cmd ?? "";
        if (!cmd.startsWith("plugin:updater|") && cmd !== "plugin:process|restart") {
          server.send(text);
          return;
        }
        this.asked.push(cmd);
        if (cmd === "plugin:updater|check") this.answer(message.id, this.check);
        if (cmd === "plugin:updater|download_and_install") this.download = message;
      });
      server.onMessage((text) => route.send(text));
    });
  }

  async downloadStarted(): Promise<void> {
    await expect.poll(() => this.download !== undefined).toBe(true);
  }

  // One event of the download, on the channel the page named.
  send(event: string, data?: Record<string, unknown>): void {
    const channel = this.download?.args?.onEvent;
    this.page?.send(
      JSON.stringify({ event: "updater:download", payload: { channel, event, data } }),
    );
  }

  finishDownload(answer: { ok: null } | { error: string }): void {
    this.answer(this.download?.id, answer);
  }

  private answer(id: unknown, answer: object): void {
    this.page?.send(JSON.stringify({ id, ...answer }));
  }
}

const settings = {
  "convert-migrate": { format: "mp4", filenamePattern: "{original_name}" },
  "cut-moments": { format: "mp4", filenamePattern: "{moment_number}-{moment_name}" },
  "default-moment-length": { before: 10, after: 10 },
  analytics: { deviceId: "e2eDeviceId_123456789" },
};

const status = (page: Page) => page.getByRole("status");

test("an offered update shows its download, throttled, and restarts once installed", async ({
  page,
  reelkit,
}) => {
  const updater = new UpdaterRoute({ ok: { version: "1.4.0", currentVersion: "1.3.3" } });
  await updater.install(page);
  await reelkit.writeConfig(settings);
  await reelkit.open(page);
  await updater.downloadStarted();
  await expect(status(page)).toHaveText("Found update v1.4.0! Updating...");

  updater.send("Started", { contentLength: 48_230_000 });
  updater.send("Progress", { chunkLength: 12_500_000 });
  // Arrives in the same burst: dropped by the throttle, never shown later.
  updater.send("Progress", { chunkLength: 10_000_000 });
  await expect(status(page)).toHaveText(
    "Found update v1.4.0! Updating: downloaded 12.5 MB from 48.23 MB",
  );
  await page.waitForTimeout(600);
  await expect(status(page)).toHaveText(
    "Found update v1.4.0! Updating: downloaded 12.5 MB from 48.23 MB",
  );

  updater.send("Progress", { chunkLength: 230_000 });
  await expect(status(page)).toHaveText(
    "Found update v1.4.0! Updating: downloaded 22.73 MB from 48.23 MB",
  );
  updater.send("Finished");
  updater.finishDownload({ ok: null });
  await expect
    .poll(() => updater.asked)
    .toEqual([
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:process|restart",
    ]);
  await expect(page.getByRole("tab")).toHaveCount(0);
});

for (const [name, check, download, text] of [
  [
    "the check fails",
    { error: "error sending request for url (https://releases.example/reelkit/latest.json)" },
    undefined,
    "error sending request for url (https://releases.example/reelkit/latest.json)",
  ],
  [
    "the download does not verify",
    { ok: { version: "1.4.0" } },
    { error: "signature does not verify" },
    "signature does not verify",
  ],
] as const) {
  test(`the start-up screen keeps the error when ${name}`, async ({ page, reelkit }) => {
    const updater = new UpdaterRoute(check);
    await updater.install(page);
    await reelkit.writeConfig(settings);
    await reelkit.open(page);
    if (download) {
      await updater.downloadStarted();
      updater.send("Started", {});
      updater.finishDownload(download);
    }
    await expect(status(page)).toHaveText(`Something went wrong during update. Error: ${text}`);
    await page.waitForTimeout(1000);
    await expect(status(page)).toHaveText(`Something went wrong during update. Error: ${text}`);
    await expect(page.getByRole("tab")).toHaveCount(0);
    expect(updater.asked).not.toContain("plugin:process|restart");
  });
}
