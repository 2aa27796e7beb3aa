import { useState } from "react";
import { Settings as Gear } from "lucide-react";
import { storedText, type NamingSettings } from "../../lib/settings";
import { useStoreValue } from "../../lib/useStoreValue";
import { ActionButton } from "../ActionButton/ActionButton";
import { Modal } from "../Modal/Modal";
import { TextField } from "../TextField/TextField";
import { namingVariables } from "./naming-variables";
import { VariablesList } from "./VariablesList";

const OUTPUT_FORMATS = [
  { label: "MP4", value: "mp4" },
  { label: "AVI", value: "avi" },
  { label: "MOV", value: "mov" },
];

export interface ConfigurationDialogProps {
  storeId: "convert-migrate" | "cut-moments";
}

// The stored value as the form edits it; a field of the wrong type reads as empty.
function namingOf(value: unknown): NamingSettings | undefined {
  if (value === undefined) return undefined;
  return {
    format: storedText(value, "format"),
    filenamePattern: storedText(value, "filenamePattern"),
  };
}

// The output format and naming pattern of one screen. Edits go to a working copy that
// survives closing the modal; the copy is replaced whenever the stored value changes.
export function ConfigurationDialog({ storeId }: ConfigurationDialogProps) {
  const [storedValue, setStored] = useStoreValue(storeId);
  const stored = namingOf(storedValue);
  const [opened, setOpened] = useState(false);
  const [saving, setSaving] = useState(false);
  const [copy, setCopy] = useState<NamingSettings | undefined>(stored);
  const [copiedFrom, setCopiedFrom] = useState(storedValue);
  if (copiedFrom !== storedValue) {
    setCopiedFrom(storedValue);
    setCopy(stored);
  }

  const changed =
    stored !== undefined &&
    copy !== undefined &&
    (stored.format !== copy.format || stored.filenamePattern !== copy.filenamePattern);

  const save = async () => {
    if (!copy) return;
    setSaving(true);
    try {
      await setStored(copy);
      setOpened(false);
    } catch (error) {
      console.error(error);
    } finally {
      setSaving(false);
    }
  };

  return (
    <>
      <button
        type="button"
        onClick={() => setOpened(true)}
        className="flex h-12 flex-1 cursor-pointer items-center justify-center gap-2 rounded-2xl border-2 border-slate-200 bg-white px-4 shadow-sm hover:bg-slate-50"
      >
        <Gear className="size-5 text-slate-600" />
        <span className="text-sm font-semibold text-slate-700">Configuration</span>
      </button>
      <Modal opened={opened} onClose={() => setOpened(false)}>
        <h2 className="text-xl font-semibold text-slate-900">Configuration</h2>
        <p className="text-sm text-slate-500">Configure output format and file naming pattern</p>
        {copy ? (
          <>
            <TextField
              className="mt-4"
              label="Output Format:"
              type="select"
              options={OUTPUT_FORMATS}
              defaultValue={copy.format}
              onChange={(format) => setCopy({ ...copy, format })}
            />
            <TextField
              className="mt-4"
              label="File Naming Pattern:"
              defaultValue={copy.filenamePattern}
              onChange={(filenamePattern) => setCopy({ ...copy, filenamePattern })}
            />
            <VariablesList data={namingVariables(storeId)} />
            <div className="mt-5 flex">
              <ActionButton
                label={saving ? "Saving..." : "Save"}
                disabled={!changed || saving}
                onClick={() => void save()}
              />
            </div>
          </>
        ) : (
          <p className="mt-4 text-sm text-slate-500">Loading...</p>
        )}
      </Modal>
    </>
  );
}
