import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installNative } from "../../testing/native-double";
import { FilePicker } from "./FilePicker";

describe("FilePicker", () => {
  it.each([
    [
      "folder mode",
      { directory: true },
      {
        directory: true,
        multiple: false,
        recursive: false,
        title: "Select Directory",
        canCreateDirectories: true,
      },
    ],
    [
      "file mode with the default extensions",
      {},
      {
        multiple: true,
        title: "Select Video Files",
        filters: [
          {
            name: "Video files",
            extensions: ["mp4", "mov", "avi", "flv", "mpeg", "mpg", "ts", "mts", "m2ts"],
          },
        ],
      },
    ],
    [
      "file mode with the screen's extensions",
      { videoExtensions: ["mkv"] },
      {
        multiple: true,
        title: "Select Video Files",
        filters: [{ name: "Video files", extensions: ["mkv"] }],
      },
    ],
  ])("opens the dialog in %s", async (_name, props, options) => {
    const native = installNative();
    native.handle("plugin:dialog|open", () => null);
    render(<FilePicker label="Pick:" placeholder="Choose" {...props} />);
    const [first] = screen.getAllByRole("button");
    if (first) await userEvent.click(first);
    await waitFor(() => expect(native.calls("plugin:dialog|open")).toEqual([options]));
  });

  it("replaces the choice with each answer, makes one path a list, ignores a cancel", async () => {
    const native = installNative();
    const answers: unknown[] = [["/v/a.mp4", "/v/b.mp4"], ["/v/c.mp4"], null, "/v/d.mp4"];
    native.handle("plugin:dialog|open", () => answers.shift());
    const onValueChange = vi.fn();
    render(
      <FilePicker label="Videos:" placeholder="Select videos" onValueChange={onValueChange} />,
    );
    for (let i = 0; i < 4; i++)
      await userEvent.click(screen.getByRole("button", { name: "Select videos" }));
    await waitFor(() => expect(native.calls("plugin:dialog|open")).toHaveLength(4));
    await waitFor(() =>
      expect(onValueChange.mock.calls).toEqual([
        [["/v/a.mp4", "/v/b.mp4"]],
        [["/v/c.mp4"]],
        [["/v/d.mp4"]],
      ]),
    );
  });

  it("shows the chosen folder, or the placeholder, and opens from the folder button too", async () => {
    const native = installNative();
    native.handle("plugin:dialog|open", () => "/out");
    const onValueChange = vi.fn();
    const picker = render(
      <FilePicker
        label="Destination folder:"
        placeholder="Pick a folder"
        directory
        onValueChange={onValueChange}
      />,
    );
    expect(screen.getByText("Pick a folder")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Destination folder:" }));
    await waitFor(() => expect(onValueChange).toHaveBeenCalledWith(["/out"]));
    picker.rerender(
      <FilePicker
        label="Destination folder:"
        placeholder="Pick a folder"
        directory
        value={["/out"]}
      />,
    );
    expect(screen.getByText("/out")).toBeInTheDocument();
  });

  it("logs a dialog that fails and changes nothing", async () => {
    const native = installNative();
    native.handle("plugin:dialog|open", () => {
      throw new Error("no display");
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const onValueChange = vi.fn();
    render(
      <FilePicker label="Videos:" placeholder="Select videos" onValueChange={onValueChange} />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Select videos" }));
    await waitFor(() => expect(log).toHaveBeenCalledWith("no display"));
    expect(onValueChange).not.toHaveBeenCalled();
    log.mockRestore();
  });
});
