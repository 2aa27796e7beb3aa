import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { loadSettingsStore } from "../../lib/settings";
import { installNative } from "../../testing/native-double";
import { ConfigurationDialog } from "./ConfigurationDialog";

const stored = { format: "mp4", filenamePattern: "{original_name}" };

beforeAll(async () => {
  installNative();
  await loadSettingsStore();
});

async function openDialog(file: Record<string, unknown> = { "convert-migrate": stored }) {
  const native = installNative(file);
  const user = userEvent.setup();
  render(<ConfigurationDialog storeId="convert-migrate" />);
  await user.click(screen.getByRole("button", { name: "Configuration" }));
  const dialog = screen.getByRole("dialog");
  await within(dialog).findByLabelText("File Naming Pattern:");
  return { native, user, dialog };
}

describe("ConfigurationDialog", () => {
  it("enables Save only while the working copy differs from the stored value", async () => {
    const { user, dialog } = await openDialog();
    const save = within(dialog).getByRole("button", { name: "Save" });
    const pattern = within(dialog).getByLabelText("File Naming Pattern:");
    expect(within(dialog).getByLabelText("Output Format:")).toHaveValue("mp4");
    expect(pattern).toHaveValue("{original_name}");
    expect(save).toBeDisabled();

    await user.type(pattern, "-x");
    expect(save).toBeEnabled();
    await user.type(pattern, "{Backspace}{Backspace}");
    expect(save).toBeDisabled();

    await user.selectOptions(within(dialog).getByLabelText("Output Format:"), "AVI");
    expect(save).toBeEnabled();
  });

  it("saves the pattern as typed to the file, closes, and disables Save again", async () => {
    const { native, user, dialog } = await openDialog();
    await user.selectOptions(within(dialog).getByLabelText("Output Format:"), "MOV");
    const pattern = within(dialog).getByLabelText("File Naming Pattern:");
    await user.clear(pattern);
    await user.type(pattern, "  {{datetime_start} ");
    await user.click(within(dialog).getByRole("button", { name: "Save" }));

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(native.file).toEqual({
      "convert-migrate": { format: "mov", filenamePattern: "  {datetime_start} " },
    });
    await user.click(screen.getByRole("button", { name: "Configuration" }));
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
  });

  it("keeps unsaved edits when closed by the backdrop and reopened", async () => {
    const { user, dialog } = await openDialog();
    await user.type(within(dialog).getByLabelText("File Naming Pattern:"), "_draft");
    await user.click(screen.getByRole("button", { name: "Close modal" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    await user.click(screen.getByRole("button", { name: "Configuration" }));
    expect(screen.getByLabelText("File Naming Pattern:")).toHaveValue("{original_name}_draft");
    expect(screen.getByRole("button", { name: "Save" })).toBeEnabled();
  });

  it("stays open with Save disabled when the write fails, the error on the console", async () => {
    const { native, user, dialog } = await openDialog();
    native.handle("plugin:store|save", () => {
      throw new Error("disk full");
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await user.type(within(dialog).getByLabelText("File Naming Pattern:"), "!");
    await user.click(within(dialog).getByRole("button", { name: "Save" }));

    await waitFor(() => expect(log).toHaveBeenCalledWith("disk full"));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Save" })).toBeDisabled();
    expect(native.file).toEqual({ "convert-migrate": stored });
    log.mockRestore();
  });

  it("lists the naming variables of its key", async () => {
    const { dialog } = await openDialog();
    expect(within(dialog).getByText("Available variables:")).toBeInTheDocument();
    expect(
      within(dialog)
        .getAllByRole("listitem")
        .map((item) => item.textContent),
    ).toEqual([
      "original_name - Original file name",
      "datetime_start - Creation datetime in (date_time) format",
      "datetime_end - Video end datetime in (date_time) format",
    ]);
  });

  it("shows a wrong-typed stored value as empty fields instead of failing", async () => {
    const { dialog } = await openDialog({ "convert-migrate": 42 });
    expect(within(dialog).getByLabelText("File Naming Pattern:")).toHaveValue("");
    expect(within(dialog).getByRole("button", { name: "Save" })).toBeDisabled();
  });
});
