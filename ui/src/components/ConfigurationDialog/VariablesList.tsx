import type { NamingVariable } from "./naming-variables";

export function VariablesList({ data }: { data: NamingVariable[] }) {
  return (
    <div className="mt-4 rounded-2xl border border-slate-200 bg-slate-50 p-4">
      <p className="text-sm font-semibold text-slate-900">Available variables:</p>
      <ul className="mt-3 flex flex-col gap-2">
        {data.map((variable) => (
          <li key={variable.key} className="text-sm text-slate-600">
            <code className="rounded-lg bg-slate-200 px-1.5 py-0.5 font-mono text-slate-800">
              {variable.key}
            </code>{" "}
            - {variable.description}
          </li>
        ))}
      </ul>
    </div>
  );
}
