import { useId } from "react";
import { FolderOpen, SquareArrowOutUpRight } from "lucide-react";
import { dialog, type OpenOptions } from "../../platform";

export const DEFAULT_VIDEO_EXTENSIONS = [
  "mp4",
  "mov",
  "avi",
  "flv",
  "mpeg",
  "mpg",
  "ts",
  "mts",
  "m2ts",
];

interface FilePickerProps {
  label: string;
  placeholder: string;
  directory?: boolean;
  value?: string[];
  onValueChange?: (paths: string[]) => void;
  className?: string;
  videoExtensions?: string[];
}

export function dialogOptions(directory: boolean, videoExtensions?: string[]): OpenOptions {
  return directory
    ? {
        directory: true,
        multiple: false,
        recursive: false,
        title: "Select Directory",
        canCreateDirectories: true,
      }
    : {
        multiple: true,
        title: "Select Video Files",
        filters: [{ name: "Video files", extensions: videoExtensions ?? DEFAULT_VIDEO_EXTENSIONS }],
      };
}

// Opens the native file or folder dialog; a choice replaces the previous one, a cancelled
// dialog changes nothing.
export function FilePicker({
  label,
  placeholder,
  directory = false,
  value,
  onValueChange,
  className = "",
  videoExtensions,
}: FilePickerProps) {
  const labelId = useId();

  const choose = async () => {
    try {
      const answer = await dialog.open(dialogOptions(directory, videoExtensions));
      if (answer === null || answer === undefined) return;
      onValueChange?.(Array.isArray(answer) ? answer : [answer]);
    } catch (error) {
      console.error(error);
    }
  };

  const chosen = value?.[0];
  return (
    <div role="group" aria-labelledby={labelId} className={`mt-6 ${className}`}>
      <div id={labelId} className="text-base font-semibold text-slate-800">
        {label}
      </div>
      {directory ? (
        <div className="mt-3 flex gap-3">
          <button
            type="button"
            onClick={() => void choose()}
            title={chosen}
            className={`flex h-12 min-w-0 flex-1 cursor-pointer items-center rounded-2xl border-2 px-4 shadow-sm ${
              chosen
                ? "border-blue-500 bg-sky-50"
                : "border-slate-200 bg-white hover:border-blue-500 hover:bg-sky-50"
            }`}
          >
            <span className={`truncate text-sm ${chosen ? "text-slate-700" : "text-slate-500"}`}>
              {chosen ?? placeholder}
            </span>
          </button>
          <button
            type="button"
            aria-labelledby={labelId}
            onClick={() => void choose()}
            className="flex size-12 shrink-0 cursor-pointer items-center justify-center rounded-2xl border-2 border-slate-200 bg-white shadow-sm hover:bg-slate-50"
          >
            <FolderOpen className="size-6 text-slate-600" />
          </button>
        </div>
      ) : (
        <button
          type="button"
          onClick={() => void choose()}
          className="mt-3 flex h-12 w-full cursor-pointer items-center justify-center gap-2 rounded-2xl border-2 border-dashed border-slate-300 bg-white shadow-sm hover:border-blue-500 hover:bg-sky-50"
        >
          <SquareArrowOutUpRight className="size-6 text-slate-700" />
          <span className="text-base font-medium text-slate-700">{placeholder}</span>
        </button>
      )}
    </div>
  );
}
