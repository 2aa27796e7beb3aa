import { useCallback, useEffect, useState } from "react";
import { getSettingsStore, type Settings, type SettingsKey } from "./settings";

type Listener = (value: unknown) => void;

// Every component bound to a settings key, so that a write through one setter reaches all of
// them. A key leaves the map with its last listener.
const listeners = new Map<string, Set<Listener>>();

function addListener(key: string, listener: Listener): () => void {
  const set = listeners.get(key) ?? new Set<Listener>();
  listeners.set(key, set);
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0 && listeners.get(key) === set) listeners.delete(key);
  };
}

// One top-level settings key: its value (absent until read, and while the key is missing) and
// a setter that shows the value at once, writes it to the file and then tells every other
// component bound to the key. A change made outside a setter is not seen. The value is what
// the file holds, which a hand edit may have made any JSON.
export function useStoreValue<K extends SettingsKey>(
  key: K,
): [Settings[K] | undefined, (value: Settings[K]) => Promise<void>] {
  const [value, setValue] = useState<Settings[K]>();

  useEffect(() => {
    let bound = true;
    getSettingsStore()
      .get<Settings[K]>(key)
      .then(
        (stored) => {
          if (bound) setValue(stored ?? undefined);
        },
        (error: unknown) => console.error(error),
      );
    const stop = addListener(key, (next) => setValue(next as Settings[K]));
    return () => {
      bound = false;
      stop();
    };
  }, [key]);

  const set = useCallback(
    async (next: Settings[K]) => {
      setValue(next);
      const store = getSettingsStore();
      await store.set(key, next);
      await store.save();
      for (const listener of [...(listeners.get(key) ?? [])]) listener(next);
    },
    [key],
  );

  return [value, set];
}
