import { spawn, type ChildProcess } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { test as base, expect, type Page, type WebSocketRoute } from "@playwright/test";

// The reelkit under test: the optimised build of this checkout unless REELKIT_BINARY names
// another one.
const binary =
  process.env.REELKIT_BINARY ?? fileURLToPath(new URL("../../../build/reelkit", import.meta.url));

const IDENTIFIER = "com.quorvane.reelkit";

function dataDir(home: string): string {
  return join(home, ".local", "share", IDENTIFIER);
}

// Starts `reelkit --serve --port 0` with its own home folder and resolves with the address
// from its one line of output.
async function startServer(home: string): Promise<{ child: ChildProcess; url: string }> {
  // Everything per user goes under the private home; no display, so no dialog can open.
  const dropped = new Set(["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "DISPLAY"]);
  const env = Object.fromEntries(
    Object.entries(process.env).filter(([name]) => !dropped.has(name)),
  );
  env.HOME = home;
  const child = spawn(binary, ["--serve", "--port", "0"], {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise<string>((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`${binary} exited with ${code} before serving`)));
    if (!child.stdout) throw new Error("reelkit has no output pipe");
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      const match = /^reelkit: (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)$/.exec(line);
      if (match?.[1]) resolve(match[1]);
      else reject(new Error(`unexpected first line from reelkit: ${line}`));
    });
  });
  return { child, url };
}

async function stopServer(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  await exited;
}

export interface IpcMessage {
  id?: unknown;
  cmd?: string;
  args?: Record<string, unknown>;
  event?: string;
  payload?: Record<string, unknown>;
}

// The page's connection to reelkit, routed through the test: native dialogs are answered by
// the test, everything else passes to the real server. Events from the server can be held
// back and released, and every message is recorded.
export class IpcRoute {
  readonly sent: IpcMessage[] = [];
  readonly received: IpcMessage[] = [];
  dialogAnswers: unknown[] = [];
  private holding: ((message: IpcMessage) => boolean) | undefined;
  private held: { route: WebSocketRoute; text: string }[] = [];

  async install(page: Page): Promise<void> {
    await page.routeWebSocket(/\/ipc$/, (route) => {
      const server = route.connectToServer();
      route.onMessage((text) => {
        const message = JSON.parse(String(text)) as IpcMessage;
        this.sent.push(message);
        if (message.cmd === "plugin:dialog|open") {
          if (this.dialogAnswers.length === 0) {
            throw new Error(`a dialog opened that the test did not expect: ${String(text)}`);
          }
          route.send(JSON.stringify({ id: message.id, ok: this.dialogAnswers.shift() }));
          return;
        }
        server.send(text);
      });
      server.onMessage((text) => {
        const message = JSON.parse(String(text)) as IpcMessage;
        this.received.push(message);
        if (this.holding?.(message)) this.held.push({ route, text: String(text) });
        else route.send(text);
      });
    });
  }

  // Keeps back every server message for which `which` is true, until `release`.
  hold(which: (message: IpcMessage) => boolean): void {
    this.holding = which;
  }

  release(): void {
    this.holding = undefined;
    for (const { route, text } of this.held.splice(0)) route.send(text);
  }

  dialogsAsked(): Record<string, unknown>[] {
    return this.sent.filter((m) => m.cmd === "plugin:dialog|open").map((m) => m.args ?? {});
  }

  events(name: string): Record<string, unknown>[] {
    return this.received.filter((m) => m.event === name).map((m) => m.payload ?? {});
  }
}

// One reelkit server with a private home folder (the settings file and the preview cache live
// under it). It starts on `open`, so a test can write the settings file first.
export class Reelkit {
  private server: { child: ChildProcess; url: string } | undefined;

  constructor(readonly home: string) {}

  get configFile(): string {
    return join(dataDir(this.home), "config.json");
  }

  async readConfig(): Promise<Record<string, unknown>> {
    return JSON.parse(await readFile(this.configFile, "utf8"));
  }

  async writeConfig(config: Record<string, unknown>): Promise<void> {
    await mkdir(dataDir(this.home), { recursive: true });
    await writeFile(this.configFile, JSON.stringify(config));
  }

  // Starts the server and opens its address in the page (the token becomes a cookie).
  async open(page: Page): Promise<void> {
    this.server ??= await startServer(this.home);
    await page.goto(this.server.url);
  }

  async stop(): Promise<void> {
    if (this.server) await stopServer(this.server.child);
  }
}

export const test = base.extend<{ reelkit: Reelkit; ipc: IpcRoute }>({
  // eslint-disable-next-line no-empty-pattern
  reelkit: async ({}, use) => {
    const home = await mkdtemp(join(tmpdir(), "reelkit-e2e-"));
    const reelkit = new Reelkit(home);
    await use(reelkit);
    await reelkit.stop();
    await rm(home, { recursive: true, force: true });
  },
  ipc: async ({ page }, use) => {
    const ipc = new IpcRoute();
    await ipc.install(page);
    await use(ipc);
  },
  // Every test fails on an exception the page did not catch.
  page: async ({ page }, use) => {
    const uncaught: string[] = [];
    page.on("pageerror", (error) => uncaught.push(error.message));
    await use(page);
    expect(uncaught, "uncaught errors in the page").toEqual([]);
  },
});

export { expect };
