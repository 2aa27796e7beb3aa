import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ActionButton } from "./ActionButton/ActionButton";
import { Checkbox } from "./Checkbox/Checkbox";
import { TextField } from "./TextField/TextField";

describe("Checkbox", () => {
  it("flips from its label, reports the new state, and follows a new default", async () => {
    const onChange = vi.fn();
    const box = render(<Checkbox label="Remove originals?" onChange={onChange} />);
    const input = screen.getByRole("checkbox", { name: "Remove originals?" });
    await userEvent.click(screen.getByText("Remove originals?"));
    await userEvent.click(input);
    expect(onChange.mock.calls).toEqual([[true], [false]]);

    box.rerender(<Checkbox label="Remove originals?" onChange={onChange} defaultValue />);
    expect(input).toBeChecked();
  });
});

describe("TextField", () => {
  it("hands every edit on unfiltered and follows a new default", async () => {
    const onChange = vi.fn();
    const field = render(<TextField label="Before:" defaultValue="10" onChange={onChange} />);
    const input = screen.getByLabelText("Before:");
    await userEvent.type(input, "a");
    expect(onChange).toHaveBeenLastCalledWith("10a");

    field.rerender(<TextField label="Before:" defaultValue="3" onChange={onChange} />);
    expect(input).toHaveValue("3");
  });
});

describe("ActionButton", () => {
  it("takes no click while disabled", async () => {
    const onClick = vi.fn();
    render(<ActionButton label="Process Videos" disabled onClick={onClick} />);
    await userEvent.click(screen.getByRole("button", { name: "Process Videos" }));
    expect(onClick).not.toHaveBeenCalled();
  });
});
