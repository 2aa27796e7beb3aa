import { invoke, listen } from "./client";

// What the native side says about an offered update. Only `version` is relied on; the rest of
// the description is kept as it arrives.
export interface Update {
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
  [field: string]: unknown;
}

// How a download goes, in order: Started (no `contentLength` when the server does not say),
// one Progress per received piece, Finished.
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// The native side sends a download's events to the connection that started it only, tagged
// with the channel the call named, so two downloads never mix.
const DOWNLOAD_EVENT = "updater:download";
let nextChannel = 1;

// Null when no update is offered.
export function check(): Promise<Update | null> {
  return invoke<Update | null>("plugin:updater|check");
}

// Downloads the update of the last check, verifies its signature and installs it, telling
// `onEvent` how the download goes.
export async function downloadAndInstall(
  onEvent: (event: DownloadEvent) => void = () => {},
): Promise<void> {
  const channel = nextChannel++;
  const stop = listen<{ channel?: unknown } & DownloadEvent>(DOWNLOAD_EVENT, ({ payload }) => {
    const { channel: tag, ...event } = payload;
    if (tag === channel) onEvent(event as DownloadEvent);
  });
  try {
    await invoke<null>("plugin:updater|download_and_install", { onEvent: channel });
  } finally {
    stop();
  }
}
