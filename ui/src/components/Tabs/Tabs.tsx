import { useState, type ReactNode } from "react";

export interface TabEntry {
  renderLabel: (isSelected: boolean) => ReactNode;
  content: ReactNode;
}

// Only the selected entry's content exists: selecting another removes the current one with
// everything entered on it, and creates the other afresh.
export function Tabs({ data }: { data: TabEntry[] }) {
  const [selected, setSelected] = useState(0);
  return (
    <div className="flex flex-1 flex-col">
      <div role="tablist" className="flex justify-center gap-6">
        {data.map((entry, index) => (
          <button
            key={index}
            type="button"
            role="tab"
            aria-selected={index === selected}
            onClick={() => setSelected(index)}
            className="flex-1 cursor-pointer"
          >
            {entry.renderLabel(index === selected)}
          </button>
        ))}
      </div>
      <div role="tabpanel" key={selected} className="flex-1">
        {data[selected]?.content}
      </div>
    </div>
  );
}

export function TabLabel({ label, isSelected }: { label: string; isSelected: boolean }) {
  return (
    <div
      className={`flex h-12 items-center justify-center rounded-2xl font-medium ${
        isSelected
          ? "border-2 border-blue-500 bg-white text-slate-900"
          : "bg-slate-200 text-slate-500 hover:bg-slate-50"
      }`}
    >
      {label}
    </div>
  );
}
