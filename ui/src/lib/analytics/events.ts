import { AnalyticsService, type AnalyticsClient } from "./analytics-service";

// The native events the interface knows.
export const AppEvent = {
  CONVERT_PROGRESS: "convert:progress",
  CONVERT_FINISH: "convert:finish",
  CUT_MOMENTS_PROGRESS: "cut_moments:progress",
  CUT_MOMENTS_FINISH: "cut_moments:finish",
  PREVIEW_STATE: "preview:state",
  PREVIEW_FINISH: "preview:finish",
} as const;

// The analytics events. Two are named for completeness and never sent: a preview's start and
// a convert job's begin.
export const AnalyticsEvent = {
  CUT_MOMENTS_PROCESS_BEGIN: "cut_moments:process_begin",
  CUT_MOMENTS_PROCESS_SUCCESSFULLY_FINISHED: "cut_moments:process_successfully_finished",
  CUT_MOMENTS_PROCESS_FINISHED_BY_USER: "cut_moments:process_cancel_by_user",
  CUT_MOMENTS_PROCESS_FINISHED_BY_ERROR: "cut_moments:process_finished_by_error",
  CUT_MOMENTS_PREVIEW_STARTED: "cut_moments_preview:started",
  CUT_MOMENTS_PREVIEW_SUCCESSFULLY_FINISHED: "cut_moments_preview:successfully_finished",
  CUT_MOMENTS_PREVIEW_FINISHED_BY_ERROR: "cut_moments_preview:finished_by_error",
  CONVERT_PROCESS_BEGIN: "convert:process_begin",
  CONVERT_PROCESS_SUCCESSFULLY_FINISHED: "convert:process_successfully_finished",
  CONVERT_PROCESS_FINISHED_BY_USER: "convert:process_cancel_by_user",
  CONVERT_PROCESS_FINISHED_BY_ERROR: "convert:process_finished_by_error",
} as const;

export type FinishStatus = "success" | "cancelled" | "error";

// The analytics event of each finish event and status. A cancelled preview sends nothing.
const finishEvents: Record<string, Partial<Record<FinishStatus, string>>> = {
  [AppEvent.CUT_MOMENTS_FINISH]: {
    success: AnalyticsEvent.CUT_MOMENTS_PROCESS_SUCCESSFULLY_FINISHED,
    cancelled: AnalyticsEvent.CUT_MOMENTS_PROCESS_FINISHED_BY_USER,
    error: AnalyticsEvent.CUT_MOMENTS_PROCESS_FINISHED_BY_ERROR,
  },
  [AppEvent.PREVIEW_FINISH]: {
    success: AnalyticsEvent.CUT_MOMENTS_PREVIEW_SUCCESSFULLY_FINISHED,
    error: AnalyticsEvent.CUT_MOMENTS_PREVIEW_FINISHED_BY_ERROR,
  },
  [AppEvent.CONVERT_FINISH]: {
    success: AnalyticsEvent.CONVERT_PROCESS_SUCCESSFULLY_FINISHED,
    cancelled: AnalyticsEvent.CONVERT_PROCESS_FINISHED_BY_USER,
    error: AnalyticsEvent.CONVERT_PROCESS_FINISHED_BY_ERROR,
  },
};

// `ok` wins over `cancelled`; anything else is an error.
export function finishStatus(payload: { ok?: unknown; cancelled?: unknown }): FinishStatus {
  if (payload.ok === true) return "success";
  return payload.cancelled === true ? "cancelled" : "error";
}

export function finishAnalyticsEvent(
  finishEvent: string,
  status: FinishStatus,
): string | undefined {
  return finishEvents[finishEvent]?.[status];
}

// Screens never wait for analytics: a failure of the client reaches the console only.
export function trackWithoutWaiting(event: string, properties: Record<string, unknown>): void {
  const client: AnalyticsClient = AnalyticsService;
  try {
    client.track(event, properties).catch((error: unknown) => console.error(error));
  } catch (error) {
    console.error(error);
  }
}
