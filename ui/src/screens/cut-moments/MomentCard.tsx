import { Trash2 } from "lucide-react";
import { TextField } from "../../components/TextField/TextField";
import { formatTime } from "../../lib/format";
import type { TVideoMoment } from "../../platform";
import { clipEnd, clipLength, clipStart, withSeconds } from "./moment-rules";

interface MomentCardProps {
  moment: TVideoMoment;
  // Its 1-based place among its video's moments.
  number: number;
  onChange: (moment: TVideoMoment) => void;
  onRemove: () => void;
  onGoTo: () => void;
}

const numberInput = { type: "number", inputMode: "numeric", min: 0, step: 1 } as const;

export function MomentCard({ moment, number, onChange, onRemove, onGoTo }: MomentCardProps) {
  // A field emptied, or typed without digits, changes nothing.
  const changeSeconds = (field: "before" | "after", text: string) => {
    const next = withSeconds(moment, field, text);
    if (next !== moment) onChange(next);
  };

  return (
    <li
      aria-label={`Moment ${number}`}
      className="w-[49%] rounded-2xl border border-slate-200 bg-slate-50 p-4"
    >
      <div className="flex items-center gap-3">
        <span className="shrink-0 text-sm font-semibold text-slate-900">
          #{number} at {formatTime(moment.value)}
        </span>
        <input
          type="text"
          placeholder="Name"
          aria-label="Name"
          value={moment.name}
          onChange={(event) => onChange({ ...moment, name: event.target.value })}
          className="h-9 w-full max-w-56 min-w-24 rounded-2xl border-2 border-slate-200 bg-white px-3 text-sm text-slate-900 outline-none focus:border-blue-500 focus:ring-4 focus:ring-blue-200/70"
        />
        <button
          type="button"
          aria-label="Remove moment"
          onClick={onRemove}
          className="ml-auto shrink-0 cursor-pointer text-red-500 hover:opacity-70"
        >
          <Trash2 className="size-5" />
        </button>
      </div>
      <button
        type="button"
        onClick={onGoTo}
        className="mt-3 h-10 w-full cursor-pointer rounded-2xl border-2 border-slate-200 bg-white text-sm font-semibold text-slate-900 hover:bg-slate-50"
      >
        Go to Moment
      </button>
      <div className="mt-4 flex gap-4">
        <TextField
          className="flex-1"
          label="Before"
          defaultValue={String(moment.before)}
          defaultInputProps={numberInput}
          onChange={(text) => changeSeconds("before", text)}
        />
        <TextField
          className="flex-1"
          label="After"
          defaultValue={String(moment.after)}
          defaultInputProps={numberInput}
          onChange={(text) => changeSeconds("after", text)}
        />
      </div>
      <p className="mt-3 text-sm text-slate-600">
        Extract: from {formatTime(clipStart(moment))} to {formatTime(clipEnd(moment))} (
        {formatTime(clipLength(moment))})
      </p>
    </li>
  );
}
