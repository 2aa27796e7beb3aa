import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gunzipSync } from "node:zlib";
import type { Page } from "@playwright/test";
import { build } from "vite";
import { expect, test } from "./support/reelkit";
import {
  ANALYTICS_ORIGIN,
  DEVICE_ID,
  convertOnce,
  cutOnce,
  watchTheOutside,
  withClips,
} from "./support/analytics";

withClips();

// A document the test fulfils has no address of its own, so the browser would count it as
// public and refuse its connection to loopback; reelkit's own page is always loopback.
test.use({
  launchOptions: {
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    args: ["--disable-features=LocalNetworkAccessChecks"],
  },
});

test.describe("a build with an analytics key", () => {
  let keyed: string;

  // The interface built as the binary would embed it with a key; the page is then served
  // from the real reelkit with the keyed files in place of its own.
  test.beforeAll(async () => {
    test.setTimeout(300_000);
    keyed = await mkdtemp(join(tmpdir(), "reelkit-e2e-keyed-ui-"));
    process.env.VITE_ANALYTICS_API_KEY = "e2e-test-key";
    try {
      await build({
        root: fileURLToPath(new URL("..", import.meta.url)),
        logLevel: "warn",
        build: { outDir: keyed, emptyOutDir: true },
      });
    } finally {
      delete process.env.VITE_ANALYTICS_API_KEY;
    }
  });

  test.afterAll(async () => {
    await rm(keyed, { recursive: true, force: true });
  });

  const contentTypes: Record<string, string> = {
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
  };

  const encodingHeaders = new Set(["content-encoding", "content-length", "vary"]);

  // The document keeps reelkit's own headers (its token cookie too); its policy gains the
  // analytics endpoint in connect-src, as a keyed binary's does.
  async function serveKeyed(page: Page) {
    await page.route(
      (url) =>
        url.hostname === "127.0.0.1" && (url.pathname === "/" || url.pathname === "/index.html"),
      async (route) => {
        const response = await route.fetch();
        const headers = Object.fromEntries(
          Object.entries(response.headers()).filter(([name]) => !encodingHeaders.has(name)),
        );
        headers["content-security-policy"] = (headers["content-security-policy"] ?? "").replace(
          /connect-src ([^;]*)/,
          `connect-src $1 ${ANALYTICS_ORIGIN}`,
        );
        await route.fulfill({
          status: 200,
          headers,
          body: await readFile(join(keyed, "index.html")),
        });
      },
    );
    await page.route(
      (url) => url.hostname === "127.0.0.1" && url.pathname.startsWith("/assets/"),
      async (route) => {
        const path = new URL(route.request().url()).pathname;
        await route.fulfill({
          status: 200,
          contentType: contentTypes[extname(path)] ?? "application/octet-stream",
          body: await readFile(join(keyed, path)),
        });
      },
    );
  }

  interface Sent {
    event_type: string;
    device_id: string;
    event_properties: Record<string, unknown>;
  }

  // The analytics service, played by the test: it records each upload and accepts it.
  async function recordAnalytics(page: Page): Promise<Sent[]> {
    const sent: Sent[] = [];
    await page.route(`${ANALYTICS_ORIGIN}/**`, async (route) => {
      const request = route.request();
      const body = request.postDataBuffer() ?? Buffer.alloc(0);
      const gzipped = (await request.headerValue("content-encoding")) === "gzip";
      const upload = JSON.parse((gzipped ? gunzipSync(body) : body).toString("utf8")) as {
        api_key: string;
        events: Sent[];
      };
      expect(upload.api_key).toBe("e2e-test-key");
      sent.push(...upload.events);
      await route.fulfill({
        status: 200,
        contentType: "application/json",
        headers: { "access-control-allow-origin": "*" },
        body: JSON.stringify({ code: 200, events_ingested: upload.events.length }),
      });
    });
    return sent;
  }

  test("reports a real convert run with its properties", async ({ page, reelkit, ipc }) => {
    const watch = watchTheOutside(page);
    await serveKeyed(page);
    const sent = await recordAnalytics(page);
    const { video, destination } = await convertOnce(page, reelkit, ipc);
    const [finish] = ipc.events("convert:finish");

    await expect
      .poll(() => sent.map((event) => event.event_type))
      .toContain("convert:process_successfully_finished");
    // The client's own events (sessions, attribution, page views) go along; ours are named
    // area:action.
    const ours = sent.filter((event) => /^[a-z_]+:[a-z_]+$/.test(event.event_type));
    expect(ours).toEqual([
      expect.objectContaining({
        event_type: "convert:process_successfully_finished",
        device_id: DEVICE_ID,
        // The client adds the page's address ("[Amplitude] Page …") on its own.
        event_properties: expect.objectContaining({
          filename_pattern: "{original_name}-moved",
          format: "mov",
          destination_folder: destination,
          source_videos: [video],
          remove_originals: false,
          stats: { files_count: 1, total_bytes: expect.any(Number) },
          elapsed_ms: finish?.elapsed_ms,
          job_id: finish?.job_id,
          status: "success",
          env: "production",
          app_version: "1.3.3",
        }),
      }),
    ]);
    expect(sent.every((event) => event.device_id === DEVICE_ID)).toBe(true);
    expect(JSON.stringify(sent)).not.toContain("token=");
    expect(watch.outside.every((url) => url.startsWith(`${ANALYTICS_ORIGIN}/`))).toBe(true);
    expect(watch.refused).toEqual([]);
  });

  test("reports a real cut run: the preview, the begin and the end", async ({
    page,
    reelkit,
    ipc,
  }) => {
    test.setTimeout(180_000);
    const watch = watchTheOutside(page);
    await serveKeyed(page);
    const sent = await recordAnalytics(page);
    const { destination } = await cutOnce(page, reelkit, ipc);
    const [finish] = ipc.events("cut_moments:finish");

    await expect
      .poll(() => sent.map((event) => event.event_type))
      .toContain("cut_moments:process_successfully_finished");
    const ours = sent.filter((event) => /^[a-z_]+:[a-z_]+$/.test(event.event_type));
    const common = { env: "production", app_version: "1.3.3" };
    expect(ours).toEqual([
      // The preview is ready before the moments and the destination are chosen.
      expect.objectContaining({
        event_type: "cut_moments_preview:successfully_finished",
        event_properties: expect.objectContaining({ ...common, moments: [], status: "success" }),
      }),
      expect.objectContaining({
        event_type: "cut_moments:process_begin",
        event_properties: expect.objectContaining({
          ...common,
          destination_folder: destination,
          moments: [expect.objectContaining({ value: 4, name: "" })],
        }),
      }),
      expect.objectContaining({
        event_type: "cut_moments:process_successfully_finished",
        event_properties: expect.objectContaining({
          ...common,
          destination_folder: destination,
          job_id: finish?.job_id,
          status: "success",
        }),
      }),
    ]);
    expect(sent.every((event) => event.device_id === DEVICE_ID)).toBe(true);
    expect(JSON.stringify(sent)).not.toContain("token=");
    expect(watch.outside.every((url) => url.startsWith(`${ANALYTICS_ORIGIN}/`))).toBe(true);
    expect(watch.refused).toEqual([]);
  });
});
