import type { ReactNode } from "react";
import { X } from "lucide-react";
import type { JobRun } from "../../lib/useJobRun";
import { ActionButton } from "../ActionButton/ActionButton";
import {
  ConfigurationDialog,
  type ConfigurationDialogProps,
} from "../ConfigurationDialog/ConfigurationDialog";
import { ProgressPanel } from "../ProgressPanel/ProgressPanel";

interface JobControlsProps {
  job: JobRun;
  storeId: ConfigurationDialogProps["storeId"];
  processLabel: string;
  processIcon: ReactNode;
  readyToProcess: boolean;
  progressEvent: string;
  className?: string;
}

// The foot of a job screen: Configuration, then Process or, while a job runs, Cancel (enabled
// once the progress panel has handed over the job id), then the progress panel.
export function JobControls({
  job,
  storeId,
  processLabel,
  processIcon,
  readyToProcess,
  progressEvent,
  className = "",
}: JobControlsProps) {
  return (
    <>
      <div className={`flex gap-6 ${className}`}>
        <div className="flex flex-1">
          <ConfigurationDialog storeId={storeId} />
        </div>
        <div className="flex flex-2">
          {job.running ? (
            <ActionButton
              label="Cancel"
              variant="danger"
              icon={<X />}
              disabled={!job.jobId}
              onClick={() => void job.cancel()}
            />
          ) : (
            <ActionButton
              label={processLabel}
              icon={processIcon}
              disabled={!readyToProcess}
              onClick={() => void job.process()}
            />
          )}
        </div>
      </div>

      {job.running && <ProgressPanel eventId={progressEvent} onJobIdChange={job.setJobId} />}
    </>
  );
}
