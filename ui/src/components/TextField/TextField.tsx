import { useId, useState, type InputHTMLAttributes } from "react";
import { ChevronDown } from "lucide-react";

export interface TextFieldOption {
  label: string;
  value: string;
}

interface TextFieldProps {
  label: string;
  type?: "default" | "select";
  className?: string;
  defaultValue?: string;
  onChange?: (text: string) => void;
  options?: TextFieldOption[];
  defaultInputProps?: InputHTMLAttributes<HTMLInputElement>;
}

const fieldLook =
  "mt-2 h-12 w-full rounded-2xl border-2 border-slate-200 bg-white px-4 text-base text-slate-900 shadow-sm outline-none focus:border-blue-500 focus:ring-4 focus:ring-blue-200/70";

// A labelled one-line input or select. It holds its own text, taken again from `defaultValue`
// whenever that changes, and hands every edit on unfiltered.
export function TextField({
  label,
  type = "default",
  className = "",
  defaultValue = "",
  onChange,
  options = [],
  defaultInputProps,
}: TextFieldProps) {
  const id = useId();
  const [text, setText] = useState(defaultValue);
  const [seenDefault, setSeenDefault] = useState(defaultValue);
  if (seenDefault !== defaultValue) {
    setSeenDefault(defaultValue);
    setText(defaultValue);
  }

  const edit = (next: string) => {
    setText(next);
    onChange?.(next);
  };

  return (
    <div className={className}>
      <label htmlFor={id} className="text-sm font-medium text-slate-700">
        {label}
      </label>
      {type === "select" ? (
        <div className="relative">
          <select
            id={id}
            value={text}
            onChange={(event) => edit(event.target.value)}
            className={`${fieldLook} cursor-pointer appearance-none`}
          >
            {options.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
          <ChevronDown
            aria-hidden
            className="pointer-events-none absolute top-1/2 right-3 mt-1 size-5 -translate-y-1/2 text-slate-500"
          />
        </div>
      ) : (
        <input
          id={id}
          type="text"
          {...defaultInputProps}
          value={text}
          onChange={(event) => edit(event.target.value)}
          className={fieldLook}
        />
      )}
    </div>
  );
}
