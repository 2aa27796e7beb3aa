import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installNative } from "../../testing/native-double";
import { ProgressPanel } from "./ProgressPanel";

function shown() {
  const bar = screen.getByRole("progressbar", { name: "Processing" });
  return {
    text: screen.getByText(/%$/).textContent,
    bar: bar.getAttribute("aria-valuenow"),
    fill: (bar.firstElementChild as HTMLElement).style.width,
  };
}

describe("ProgressPanel", () => {
  it.each([
    ["a plain value", 42, "42%", "42", "42%"],
    ["a half, rounded up", 12.5, "13%", "12.5", "12.5%"],
    ["more than 100, bar full", 104, "104%", "100", "100%"],
    ["below 0, bar empty", -3, "-3%", "0", "0%"],
  ])("shows %s", (_name, percentage, text, bar, fill) => {
    const native = installNative();
    render(<ProgressPanel eventId="convert:progress" />);
    expect(shown()).toEqual({ text: "0%", bar: "0", fill: "0%" });
    act(() => native.push("convert:progress", { job_id: "j", percentage }));
    expect(shown()).toEqual({ text, bar, fill });
  });

  it("keeps what it has when a payload lacks a number or a job id", () => {
    const native = installNative();
    const onJobIdChange = vi.fn();
    render(<ProgressPanel eventId="convert:progress" onJobIdChange={onJobIdChange} />);
    act(() => native.push("convert:progress", { job_id: "convert-1-1", percentage: 30 }));
    act(() => native.push("convert:progress", { job_id: "", percentage: "50" }));
    act(() => native.push("convert:progress", null));
    act(() => native.push("cut_moments:progress", { job_id: "other", percentage: 90 }));
    expect(shown().text).toBe("30%");
    expect(onJobIdChange.mock.calls).toEqual([["convert-1-1"]]);
  });

  it("hands every new job id on, in order, once each", () => {
    const native = installNative();
    const onJobIdChange = vi.fn();
    render(<ProgressPanel eventId="convert:progress" onJobIdChange={onJobIdChange} />);
    for (const job_id of ["convert-1-1", "convert-1-1", "convert-2-2", "convert-2-2"]) {
      act(() => native.push("convert:progress", { job_id, percentage: 1 }));
    }
    expect(onJobIdChange.mock.calls).toEqual([["convert-1-1"], ["convert-2-2"]]);
  });

  it("starts over when its event name changes", () => {
    const native = installNative();
    const onJobIdChange = vi.fn();
    const panel = render(
      <ProgressPanel eventId="convert:progress" onJobIdChange={onJobIdChange} />,
    );
    act(() => native.push("convert:progress", { job_id: "same", percentage: 70 }));
    panel.rerender(<ProgressPanel eventId="cut_moments:progress" onJobIdChange={onJobIdChange} />);
    expect(shown().text).toBe("0%");
    act(() => native.push("cut_moments:progress", { job_id: "same", percentage: 10 }));
    expect(shown().text).toBe("10%");
    expect(onJobIdChange.mock.calls).toEqual([["same"], ["same"]]);
  });
});
