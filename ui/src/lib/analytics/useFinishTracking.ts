import { useEffect, useRef } from "react";
import { useEventListener } from "../useEventListener";
import { finishAnalyticsEvent, finishStatus, trackWithoutWaiting } from "./events";

interface FinishPayload {
  ok?: unknown;
  cancelled?: unknown;
  elapsed_ms?: unknown;
  job_id?: unknown;
  error?: unknown;
}

// While the screen is shown, turns each `finishEvent` into its analytics event, with the
// screen's properties as they are when the event arrives (not as they were at the job's start).
export function useFinishTracking(finishEvent: string, properties: Record<string, unknown>): void {
  const latest = useRef(properties);
  useEffect(() => {
    latest.current = properties;
  });

  useEventListener<FinishPayload | null>(finishEvent, (payload) => {
    if (typeof payload !== "object" || payload === null) return;
    const status = finishStatus(payload);
    const event = finishAnalyticsEvent(finishEvent, status);
    if (!event) return;
    trackWithoutWaiting(event, {
      ...latest.current,
      elapsed_ms: payload.elapsed_ms,
      job_id: payload.job_id,
      status,
      ...(status === "error" ? { error: payload.error } : {}),
    });
  });
}
