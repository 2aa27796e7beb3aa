import type { Store } from "../../platform";
import { AnalyticsService } from "./analytics-service";

// Starts analytics with the stored device id. An empty id fails quietly; a missing or
// malformed "analytics" value, or a client that cannot start, is an error for the console.
// Either way start-up stops short of the screens.
export async function initAnalytics(store: Store): Promise<boolean> {
  try {
    const value = await store.get<unknown>("analytics");
    const deviceId =
      typeof value === "object" && value !== null
        ? (value as Record<string, unknown>).deviceId
        : undefined;
    if (typeof deviceId !== "string") {
      throw new Error(`the settings hold no analytics device id: ${JSON.stringify(value)}`);
    }
    if (deviceId === "") return false;
    await AnalyticsService.init(deviceId);
    return true;
  } catch (error) {
    console.error(error);
    return false;
  }
}
