import type * as amplitude from "@amplitude/analytics-browser";

type Plugin = amplitude.Types.EnrichmentPlugin;
type Options = amplitude.Types.BrowserOptions | undefined;

export interface SentEvent {
  event_type: string;
  event_properties: Record<string, unknown>;
}

interface DoubleState {
  inits: { apiKey: string; userId: string | undefined; options: Options }[];
  plugins: Plugin[];
  sent: SentEvent[];
  failInit: Error | undefined;
}

// The product-analytics client in memory: what it was started with, its enrichment steps and
// the events it would have sent, each after those steps. `failInit` makes the next start fail.
// One state for the whole test file, kept on the global object: `vi.resetModules` gives the
// mocked client a fresh copy of this module, and the test must still see what it recorded.
const holder = globalThis as { reelkitAnalyticsDouble?: DoubleState };
export const analyticsDouble: DoubleState = (holder.reelkitAnalyticsDouble ??= {
  inits: [],
  plugins: [],
  sent: [],
  failInit: undefined,
});

// The client's log levels, as its own enum numbers them.
export const Types = { LogLevel: { None: 0, Error: 1, Warn: 2, Verbose: 3, Debug: 4 } };

export function resetAnalyticsDouble(): void {
  analyticsDouble.inits = [];
  analyticsDouble.plugins = [];
  analyticsDouble.sent = [];
  analyticsDouble.failInit = undefined;
}

function answer<T>(work: () => Promise<T>): { promise: Promise<T> } {
  return { promise: work() };
}

export function init(apiKey: string, userId?: string, options?: Options) {
  return answer(async () => {
    if (analyticsDouble.failInit) throw analyticsDouble.failInit;
    analyticsDouble.inits.push({ apiKey, userId, options });
  });
}

export function add(plugin: Plugin) {
  return answer(async () => {
    analyticsDouble.plugins.push(plugin);
  });
}

export function track(eventType: string, properties: Record<string, unknown> = {}) {
  return answer(async () => {
    let event = {
      event_type: eventType,
      event_properties: { ...properties },
    } as amplitude.Types.Event | null;
    for (const plugin of analyticsDouble.plugins) {
      if (event && plugin.execute) event = await plugin.execute(event);
    }
    if (event) analyticsDouble.sent.push(event as SentEvent);
    return { code: 200, message: "", event };
  });
}
