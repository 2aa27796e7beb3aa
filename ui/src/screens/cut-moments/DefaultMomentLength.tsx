import { useState } from "react";
import { TextField } from "../../components/TextField/TextField";
import { digitsOnly } from "../../lib/format";
import { useDebouncedEffect } from "../../lib/useDebouncedEffect";
import { useStoreValue } from "../../lib/useStoreValue";

// How long after the last edit the new default is written.
const AUTOSAVE_DELAY_MS = 500;

interface DefaultMomentLengthProps {
  storeId: "default-moment-length";
}

interface WorkingCopy {
  before: string;
  after: string;
}

const numberInput = { type: "number", inputMode: "numeric", min: 0, step: 1 } as const;

function asText(value: unknown): string {
  return typeof value === "number" ? String(value) : "";
}

// The seconds every new moment keeps before and after its mark. Saved on its own once the
// fields rest; a field left empty holds the save back until it has a number again.
export function DefaultMomentLength({ storeId }: DefaultMomentLengthProps) {
  const [stored, setStored] = useStoreValue(storeId);
  const [working, setWorking] = useState<WorkingCopy>();
  const [seenStored, setSeenStored] = useState<unknown>();
  const [saving, setSaving] = useState(false);

  if (stored !== seenStored) {
    setSeenStored(stored);
    if (stored !== undefined)
      setWorking({ before: asText(stored.before), after: asText(stored.after) });
  }

  const parsed =
    working && working.before !== "" && working.after !== ""
      ? { before: Number(working.before), after: Number(working.after) }
      : undefined;
  const changed =
    stored !== undefined &&
    parsed !== undefined &&
    (stored.before !== parsed.before || stored.after !== parsed.after);

  const save = async () => {
    if (!parsed) return;
    setSaving(true);
    try {
      await setStored(parsed);
    } finally {
      setSaving(false);
    }
  };

  useDebouncedEffect(
    () => void save(),
    [stored, parsed?.before, parsed?.after, changed, saving],
    AUTOSAVE_DELAY_MS,
    stored !== undefined && parsed !== undefined && changed && !saving,
  );

  return (
    <div className="mt-4 rounded-xl border border-slate-200 bg-slate-50 p-4 shadow-sm">
      <div className="text-base font-semibold text-slate-900">Default Moment Length</div>
      {working ? (
        <div className="mt-3 flex gap-4">
          <TextField
            className="flex-1"
            label="Seconds Before"
            defaultValue={working.before}
            defaultInputProps={numberInput}
            onChange={(text) => setWorking((copy) => copy && { ...copy, before: digitsOnly(text) })}
          />
          <TextField
            className="flex-1"
            label="Seconds After"
            defaultValue={working.after}
            defaultInputProps={numberInput}
            onChange={(text) => setWorking((copy) => copy && { ...copy, after: digitsOnly(text) })}
          />
        </div>
      ) : (
        <p className="mt-3 text-xs text-slate-500">Loading...</p>
      )}
    </div>
  );
}
