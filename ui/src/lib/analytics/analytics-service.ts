import * as amplitude from "@amplitude/analytics-browser";
import { app } from "../../platform";

// The project key is a build setting. Without one the client runs as usual (sessions, the
// enrichment step, tracking that answers) but is opted out, so nothing leaves the machine.
const API_KEY = import.meta.env.VITE_ANALYTICS_API_KEY ?? "";

const ENRICHMENT_STEP = "default-event-properties";

type EventProperties = Record<string, unknown>;

// Remote configuration and the client's self-diagnostics are off: the page may reach the
// event endpoint and nothing else.
function clientOptions(deviceId: string): amplitude.Types.BrowserOptions {
  return {
    serverZone: "EU",
    autocapture: {
      sessions: true,
      attribution: true,
      networkTracking: true,
      frustrationInteractions: true,
      elementInteractions: false,
      webVitals: false,
    },
    deviceId,
    logLevel: amplitude.Types.LogLevel.Error,
    remoteConfig: { fetchRemoteConfig: false },
    enableDiagnostics: false,
    optOut: API_KEY === "",
  };
}

// Sets `env` and `app_version` on every event, over whatever the caller put there.
function defaultEventProperties(appVersion: string): amplitude.Types.EnrichmentPlugin {
  return {
    name: ENRICHMENT_STEP,
    type: "enrichment",
    execute: async (event) => ({
      ...event,
      event_properties: { ...event.event_properties, env: "production", app_version: appVersion },
    }),
  };
}

export interface AnalyticsClient {
  track(event: string, properties?: EventProperties): Promise<void>;
}

// The page's one analytics service: started once with the stored device id, then tracking.
class Analytics implements AnalyticsClient {
  initialized = false;
  deviceId = "";
  appVersion = "";
  private starting: Promise<void> | undefined;

  // A second call, while the first runs or after it, does nothing more.
  init(deviceId: string): Promise<void> {
    if (this.initialized) return Promise.resolve();
    this.starting ??= this.start(deviceId).finally(() => {
      this.starting = undefined;
    });
    return this.starting;
  }

  // Resolves once the client has handled the event; dropped before `init`.
  async track(event: string, properties: EventProperties = {}): Promise<void> {
    if (!this.initialized) {
      console.error(
        `The analytics event "${event}" was tracked before the analytics client was initialized; it is dropped.`,
      );
      return;
    }
    await amplitude.track(event, properties).promise;
  }

  private async start(deviceId: string): Promise<void> {
    await amplitude.init(API_KEY, undefined, clientOptions(deviceId)).promise;
    const appVersion = await app.getVersion();
    await amplitude.add(defaultEventProperties(appVersion)).promise;
    this.initialized = true;
    this.deviceId = deviceId;
    this.appVersion = appVersion;
  }
}

export const AnalyticsService = new Analytics();
