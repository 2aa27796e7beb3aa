import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { throttle } from "./throttle";
import { useDebouncedEffect } from "./useDebouncedEffect";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("throttle", () => {
  it("runs the first call at once and drops calls within the interval for good", () => {
    const action = vi.fn();
    const guarded = throttle(action, 300);
    guarded("first");
    vi.advanceTimersByTime(299);
    guarded("dropped");
    vi.advanceTimersByTime(1000);
    expect(action.mock.calls).toEqual([["first"]]);

    guarded("after the interval");
    vi.advanceTimersByTime(100);
    guarded("dropped again");
    expect(action.mock.calls).toEqual([["first"], ["after the interval"]]);
  });

  it("measures the interval from the last call that ran, not the last dropped one", () => {
    const action = vi.fn();
    const guarded = throttle(action, 300);
    guarded(1);
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(100);
      guarded(2);
    }
    expect(action).toHaveBeenCalledTimes(2);
    expect(action).toHaveBeenLastCalledWith(2);
  });
});

describe("useDebouncedEffect", () => {
  function setup(initial: { value: number; enabled: boolean; action: () => void }) {
    return renderHook(
      ({ value, enabled, action }) => useDebouncedEffect(action, [value], 500, enabled),
      { initialProps: initial },
    );
  }

  it("runs once the watched values stay unchanged for the delay", () => {
    const action = vi.fn();
    const hook = setup({ value: 1, enabled: true, action });
    vi.advanceTimersByTime(400);
    hook.rerender({ value: 2, enabled: true, action });
    vi.advanceTimersByTime(400);
    expect(action).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(action).toHaveBeenCalledOnce();
  });

  it("runs the action given when the run was scheduled, not a later one", () => {
    const scheduled = vi.fn();
    const later = vi.fn();
    const hook = setup({ value: 1, enabled: true, action: scheduled });
    hook.rerender({ value: 1, enabled: true, action: later });
    vi.advanceTimersByTime(500);
    expect(scheduled).toHaveBeenCalledOnce();
    expect(later).not.toHaveBeenCalled();
  });

  it.each([
    [
      "disabled",
      (hook: ReturnType<typeof setup>, action: () => void) =>
        hook.rerender({ value: 2, enabled: false, action }),
    ],
    ["unmounted", (hook: ReturnType<typeof setup>) => hook.unmount()],
  ])("cancels the pending run when %s", (_name, change) => {
    const action = vi.fn();
    const hook = setup({ value: 1, enabled: true, action });
    vi.advanceTimersByTime(300);
    change(hook, action);
    vi.advanceTimersByTime(1000);
    expect(action).not.toHaveBeenCalled();
  });
});
