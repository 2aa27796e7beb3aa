import { useEffect, useState } from "react";
import { initAnalytics } from "../lib/analytics/init-analytics";
import { seedSettingsDefaults } from "../lib/settings";
import { runSelfUpdate } from "../lib/update/run-self-update";
import type { SetStatusMessage, StatusMessage } from "../lib/update/status-message";

// How long start-up waits between analytics and the update check.
const PAUSE_BEFORE_UPDATE_MS = 500;

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export interface AppStart {
  isAppReady: boolean;
  statusMessage: StatusMessage;
  setStatusMessage: SetStatusMessage;
}

// The start-up sequence: settings, analytics, a pause, the update step. The screens appear
// only when all of them succeeded; otherwise the start-up screen stays with its last message,
// with no retry. A failed analytics step still lets the update check run.
export function useApp(): AppStart {
  const [isAppReady, setIsAppReady] = useState(false);
  const [statusMessage, setStatusMessage] = useState<StatusMessage>({ message: "" });

  useEffect(() => {
    let shown = true;
    const start = async () => {
      setStatusMessage({ message: "Initializing..." });
      const store = await seedSettingsDefaults();
      if (!store) return;
      const analyticsReady = await initAnalytics(store);
      await pause(PAUSE_BEFORE_UPDATE_MS);
      const updated = await runSelfUpdate(setStatusMessage);
      if (shown && analyticsReady && updated) setIsAppReady(true);
    };
    void start();
    return () => {
      shown = false;
    };
  }, []);

  return { isAppReady, statusMessage, setStatusMessage };
}
