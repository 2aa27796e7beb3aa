import { process, updater } from "../../platform";
import { errorText } from "../error-text";
import { formatSize } from "../format";
import { throttle } from "../throttle";
import type { SetStatusMessage } from "./status-message";

// How often the download's progress may redraw the start-up screen.
const REFRESH_INTERVAL_MS = 300;

// Asks for a newer version; with none offered it succeeds and leaves the message alone. An
// offered one is downloaded and installed with its progress on the start-up screen, then the
// application restarts. Any failure stays on the start-up screen.
export async function runSelfUpdate(setStatusMessage: SetStatusMessage): Promise<boolean> {
  try {
    const update = await updater.check();
    if (!update) return true;
    const found = `Found update v${update.version}!`;
    setStatusMessage({ message: `${found} Updating...` });

    let downloaded = 0;
    let total = "0 bytes";
    // The shown number never goes down: `meta` keeps the largest one shown so far.
    const refresh = throttle(() => {
      const now = downloaded;
      setStatusMessage((current) => {
        const shown = Math.max(current.meta ?? 0, now);
        return {
          message: `${found} Updating: downloaded ${formatSize(shown, true)} from ${total}`,
          meta: shown,
        };
      });
    }, REFRESH_INTERVAL_MS);

    await updater.downloadAndInstall((event) => {
      if (event.event === "Started") {
        total = formatSize(event.data.contentLength ?? 0, true);
      } else if (event.event === "Progress") {
        downloaded += event.data.chunkLength;
        refresh();
      }
    });
    await process.restart();
    return true;
  } catch (error) {
    console.error(error);
    setStatusMessage({
      message: `Something went wrong during update. Error: ${errorText(error)}`,
    });
    return false;
  }
}
