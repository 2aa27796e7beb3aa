import { useId, useState } from "react";

interface CheckboxProps {
  label: string;
  className?: string;
  defaultValue?: boolean;
  disabled?: boolean;
  onChange?: (checked: boolean) => void;
}

// Holds its own checked state, taken again from `defaultValue` whenever that changes.
export function Checkbox({
  label,
  className = "",
  defaultValue = false,
  disabled = false,
  onChange,
}: CheckboxProps) {
  const id = useId();
  const [checked, setChecked] = useState(defaultValue);
  const [seenDefault, setSeenDefault] = useState(defaultValue);
  if (seenDefault !== defaultValue) {
    setSeenDefault(defaultValue);
    setChecked(defaultValue);
  }

  return (
    <div className={`flex items-center gap-2 ${disabled ? "opacity-60" : ""} ${className}`}>
      <input
        id={id}
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => {
          setChecked(event.target.checked);
          onChange?.(event.target.checked);
        }}
        className="size-4 rounded-sm border border-gray-300 bg-white focus:ring-2 focus:ring-gray-400"
      />
      <label htmlFor={id} className="text-sm font-medium select-none">
        {label}
      </label>
    </div>
  );
}
