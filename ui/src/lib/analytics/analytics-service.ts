// The product-analytics client. It knows the device once initialised; it does not send events
// anywhere yet: tracking is a no-op until the service's connection is built.
export interface AnalyticsClient {
  init(deviceId: string): void;
  track(event: string, properties?: Record<string, unknown>): void;
}

class LocalAnalytics implements AnalyticsClient {
  private deviceId: string | undefined;

  init(deviceId: string): void {
    this.deviceId = deviceId;
  }

  track(): void {
    // Nothing is sent: see the note on the class.
  }

  get currentDeviceId(): string | undefined {
    return this.deviceId;
  }
}

export const AnalyticsService = new LocalAnalytics();
