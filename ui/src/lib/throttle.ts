// Runs the action at most once per interval: a call within `intervalMs` of the last call that
// ran is dropped for good, never run later.
export function throttle<Args extends unknown[]>(
  action: (...args: Args) => void,
  intervalMs: number,
): (...args: Args) => void {
  let lastRun: number | undefined;
  return (...args: Args) => {
    const now = Date.now();
    if (lastRun !== undefined && now - lastRun < intervalMs) return;
    lastRun = now;
    action(...args);
  };
}
