import { process, updater } from "../../platform";
import { errorText } from "../error-text";
import type { SetStatusMessage } from "./status-message";

// Asks for a newer version; with none offered it succeeds and leaves the message alone. An
// offered one is installed and the application restarts. Any failure stays on the start-up
// screen.
export async function runSelfUpdate(setStatusMessage: SetStatusMessage): Promise<boolean> {
  try {
    const update = await updater.check();
    if (!update) return true;
    setStatusMessage({ message: `Found update v${update.version}! Updating...` });
    await updater.downloadAndInstall();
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
