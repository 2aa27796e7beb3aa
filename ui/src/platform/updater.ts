import { invoke } from "./client";

// What the native side says about an offered update. Only `version` is relied on so far; the
// rest of the description is kept as it arrives.
export interface Update {
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
  [field: string]: unknown;
}

// Null when no update is offered.
export function check(): Promise<Update | null> {
  return invoke<Update | null>("plugin:updater|check");
}

// Downloads the offered update, checks its signature and installs it.
export async function downloadAndInstall(): Promise<void> {
  await invoke<null>("plugin:updater|download_and_install");
}
