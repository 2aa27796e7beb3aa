import { useRef, useState } from "react";
import { useEventListener } from "../../lib/useEventListener";

interface ProgressPanelProps {
  eventId: string;
  onJobIdChange?: (jobId: string) => void;
}

interface ProgressPayload {
  percentage?: unknown;
  job_id?: unknown;
}

// Follows every progress event of one name, whichever job sent it: shows its percentage and
// hands each new job id to the screen, which needs it to cancel.
export function ProgressPanel({ eventId, onJobIdChange }: ProgressPanelProps) {
  const [percentage, setPercentage] = useState(0);
  // The last job id seen, valid only for the event name it was seen under.
  const lastJob = useRef<{ eventId: string; jobId?: string }>({ eventId });
  const [seenEventId, setSeenEventId] = useState(eventId);
  if (seenEventId !== eventId) {
    setSeenEventId(eventId);
    setPercentage(0);
  }

  useEventListener<ProgressPayload | null>(eventId, (payload) => {
    if (typeof payload?.percentage === "number") setPercentage(payload.percentage);
    const jobId = payload?.job_id;
    const last = lastJob.current.eventId === eventId ? lastJob.current.jobId : undefined;
    if (typeof jobId === "string" && jobId !== "" && jobId !== last) {
      lastJob.current = { eventId, jobId };
      onJobIdChange?.(jobId);
    }
  });

  const filled = Math.min(100, Math.max(0, percentage));
  return (
    <div className="mt-6">
      <div className="flex items-center justify-between">
        <span className="text-sm font-medium text-slate-900">Processing</span>
        <span className="text-sm text-slate-500 tabular-nums">{Math.round(percentage)}%</span>
      </div>
      <div
        role="progressbar"
        aria-label="Processing"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={filled}
        className="mt-2 h-3 w-full overflow-hidden rounded-full border border-slate-200 bg-slate-100"
      >
        <div
          className="h-full rounded-full bg-sky-600 transition-[width] duration-300"
          style={{ width: `${filled}%` }}
        />
      </div>
    </div>
  );
}
