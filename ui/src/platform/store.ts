import { invoke } from "./client";

// A JSON key-value file kept by the native side, named by its file name. Changes stay in
// memory there until `save`, which writes the file atomically.
export class Store {
  private constructor(readonly path: string) {}

  // Reads the file once per process; a missing file is an empty store, filled with `defaults`.
  static async load(path: string, defaults?: Record<string, unknown>): Promise<Store> {
    const args = defaults === undefined ? { path } : { path, defaults };
    return new Store(await invoke<string>("plugin:store|load", args));
  }

  // The store when it is already loaded, else null.
  static async loaded(path: string): Promise<Store | null> {
    const handle = await invoke<string | null>("plugin:store|get_store", { path });
    return handle === null ? null : new Store(handle);
  }

  // Null when the key is absent.
  get<T>(key: string): Promise<T | null> {
    return invoke<T | null>("plugin:store|get", { path: this.path, key });
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke<null>("plugin:store|set", { path: this.path, key, value });
  }

  has(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|has", { path: this.path, key });
  }

  // True when the key existed.
  delete(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|delete", { path: this.path, key });
  }

  keys(): Promise<string[]> {
    return invoke<string[]>("plugin:store|keys", { path: this.path });
  }

  values<T = unknown>(): Promise<T[]> {
    return invoke<T[]>("plugin:store|values", { path: this.path });
  }

  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke<[string, T][]>("plugin:store|entries", { path: this.path });
  }

  length(): Promise<number> {
    return invoke<number>("plugin:store|length", { path: this.path });
  }

  // Empties the store.
  async clear(): Promise<void> {
    await invoke<null>("plugin:store|clear", { path: this.path });
  }

  // Back to the defaults given to load.
  async reset(): Promise<void> {
    await invoke<null>("plugin:store|reset", { path: this.path });
  }

  // Reads the file again.
  async reload(): Promise<void> {
    await invoke<null>("plugin:store|reload", { path: this.path });
  }

  async save(): Promise<void> {
    await invoke<null>("plugin:store|save", { path: this.path });
  }
}
