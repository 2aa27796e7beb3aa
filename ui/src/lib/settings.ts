import { Store } from "../platform";

// The settings file and its four keys. Values are read as the file holds them: a hand-edited
// file may hold anything, so readers check each field before use.

export const SETTINGS_FILE = "config.json";

export type OutputFormat = "mp4" | "avi" | "mov";

export interface NamingSettings {
  format: string;
  filenamePattern: string;
}

export interface MomentLengthSettings {
  before: number;
  after: number;
}

export interface AnalyticsSettings {
  deviceId: string;
}

export interface Settings {
  "convert-migrate": NamingSettings;
  "cut-moments": NamingSettings;
  "default-moment-length": MomentLengthSettings;
  analytics: AnalyticsSettings;
}

export type SettingsKey = keyof Settings;

// The URL-safe alphabet of 64 symbols: a random byte's low 6 bits pick one.
const DEVICE_ID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const DEVICE_ID_LENGTH = 21;

export function generateDeviceId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(DEVICE_ID_LENGTH));
  let id = "";
  for (const byte of bytes) id += DEVICE_ID_ALPHABET[byte & 63];
  return id;
}

// The defaults, in the order start-up adds them. Built once per page, so the device id is
// written only when the file has none and stays for the life of the file.
export const settingsDefaults: Settings = {
  "convert-migrate": { format: "mp4", filenamePattern: "{original_name}" },
  "cut-moments": { format: "mp4", filenamePattern: "{moment_number}-{moment_name}" },
  "default-moment-length": { before: 10, after: 10 },
  analytics: { deviceId: generateDeviceId() },
};

let loading: Promise<Store> | undefined;
let loaded: Store | undefined;

// Opens the settings file once per page; every later call gives the same handle.
export function loadSettingsStore(): Promise<Store> {
  loading ??= Store.load(SETTINGS_FILE).then(
    (store) => (loaded = store),
    (error: unknown) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

// The handle opened at start-up, for everything that runs after it.
export function getSettingsStore(): Store {
  if (!loaded) {
    throw new Error(
      "Store is not initialized. Initialize it in useApp() before rendering the app.",
    );
  }
  return loaded;
}

// Adds every key the file lacks, in table order, and saves once after the last one; a file
// that has all keys is not written. Whole keys only: a key missing one field is left as it is.
// Gives no store when anything fails (the error goes to the console).
export async function seedSettingsDefaults(): Promise<Store | undefined> {
  try {
    const store = await loadSettingsStore();
    let added = false;
    for (const [key, value] of Object.entries(settingsDefaults)) {
      const current = await store.get(key);
      if (current === null || current === undefined) {
        await store.set(key, value);
        added = true;
      }
    }
    if (added) await store.save();
    return store;
  } catch (error) {
    console.error(error);
    return undefined;
  }
}

// A field of a stored value when it is a text, else "".
export function storedText(value: unknown, field: string): string {
  if (typeof value !== "object" || value === null) return "";
  const text = (value as Record<string, unknown>)[field];
  return typeof text === "string" ? text : "";
}
