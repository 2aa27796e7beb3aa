import { useEffect, type DependencyList } from "react";

// Runs `action` once the watched values have stayed unchanged for `delayMs` while `enabled`.
// A change, or the component going, cancels the pending run; the action that runs is the one
// given when the run was scheduled.
export function useDebouncedEffect(
  action: () => void,
  watched: DependencyList,
  delayMs: number,
  enabled = true,
): void {
  useEffect(
    () => {
      if (!enabled) return;
      const timer = setTimeout(action, delayMs);
      return () => clearTimeout(timer);
    },
    // The schedule follows the watched values, not every new closure of the action.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [...watched, delayMs, enabled],
  );
}
