import { useState } from "react";
import { useDebouncedEffect } from "./useDebouncedEffect";

// How long after a job starts the page scrolls the progress panel into view.
const SCROLL_DELAY_MS = 300;

export interface JobRunActions {
  // Runs the job to its end; false when the screen is not ready, so only the running state
  // shows for a moment.
  start: () => Promise<unknown> | false;
  cancel: (jobId: string) => Promise<unknown>;
}

export interface JobRun {
  running: boolean;
  jobId: string | undefined;
  setJobId: (jobId: string | undefined) => void;
  process: () => Promise<void>;
  cancel: () => Promise<void>;
}

// The running state a job screen shares: Process starts the job and waits for its answer,
// Cancel needs the job id the progress panel hands over, and either way the screen returns to
// idle. A rejected call goes to the console only.
export function useJobRun(actions: JobRunActions): JobRun {
  const [running, setRunning] = useState(false);
  const [jobId, setJobId] = useState<string>();

  const backToIdle = () => {
    setRunning(false);
    setJobId(undefined);
  };

  const process = async () => {
    setRunning(true);
    setJobId(undefined);
    try {
      await actions.start();
    } catch (error) {
      console.error(error);
    }
    backToIdle();
  };

  const cancel = async () => {
    if (!jobId) return;
    try {
      await actions.cancel(jobId);
    } catch (error) {
      console.error(error);
    }
    backToIdle();
  };

  useDebouncedEffect(
    () => window.scrollTo({ top: document.documentElement.scrollHeight, behavior: "smooth" }),
    [running],
    SCROLL_DELAY_MS,
    running,
  );

  return { running, jobId, setJobId, process, cancel };
}
