import { useState } from "react";
import { Play } from "lucide-react";
import { Checkbox } from "../../components/Checkbox/Checkbox";
import { FilePicker } from "../../components/FilePicker/FilePicker";
import { JobControls } from "../../components/JobControls/JobControls";
import { AppEvent } from "../../lib/analytics/events";
import { useFinishTracking } from "../../lib/analytics/useFinishTracking";
import { baseName, formatSize } from "../../lib/format";
import { storedText } from "../../lib/settings";
import { useJobRun } from "../../lib/useJobRun";
import { useStoreValue } from "../../lib/useStoreValue";
import { useVideosStats } from "../../lib/useVideosStats";
import { commands, type ConvertConfig } from "../../platform";

// Converts a batch of videos into one format and folder. Nothing is locked while a job runs:
// new choices go into the next job.
export function ConvertMigrateScreen() {
  const [videos, setVideos] = useState<string[]>();
  const [destination, setDestination] = useState<string[]>();
  const [removeOriginals, setRemoveOriginals] = useState(false);

  const stats = useVideosStats(videos);
  const [configuration] = useStoreValue("convert-migrate");

  const destinationFolder = destination?.[0];
  const someChosen = videos !== undefined && videos.length > 0;
  const readyToProcess =
    someChosen && Boolean(destinationFolder) && stats !== undefined && stats.files_count > 0;

  const jobConfiguration = (): ConvertConfig => ({
    filename_pattern: storedText(configuration, "filenamePattern"),
    format: storedText(configuration, "format"),
    destination_folder: destinationFolder ?? "",
    source_videos: videos ?? [],
    remove_originals: removeOriginals,
  });

  // A job's end is reported with what the screen holds when it ends.
  useFinishTracking(AppEvent.CONVERT_FINISH, { ...jobConfiguration(), stats: stats ?? null });

  const job = useJobRun({
    start: () =>
      configuration !== undefined && readyToProcess && commands.convertAndMove(jobConfiguration()),
    cancel: (id) => commands.cancelConvert(id),
  });

  return (
    <section className="mt-4 rounded-2xl border border-slate-200 bg-white p-4 shadow-sm">
      <h2 className="text-xl font-semibold text-slate-900">Convert & Migrate Videos</h2>
      <p className="text-base text-slate-600">
        Batch convert videos to a different format and organize them in a new location
      </p>

      <FilePicker
        label="Videos to convert:"
        placeholder="Select videos"
        value={videos}
        onValueChange={setVideos}
      />
      {someChosen && (
        <ul aria-label="Chosen videos" className="mt-2 flex flex-col gap-1">
          {videos.map((path, index) => (
            <li key={`${index}:${path}`} className="text-sm text-slate-600">
              • {baseName(path)}
            </li>
          ))}
        </ul>
      )}

      <div
        role="group"
        aria-label="Statistics"
        className="mt-3 rounded-2xl border border-slate-200 bg-slate-50 p-3 text-sm text-slate-700"
      >
        <p>
          Videos number: <b className="text-slate-900">{stats?.files_count || 0}</b>
        </p>
        <p>
          Total size:{" "}
          <b className="text-slate-900">{stats?.total_bytes ? formatSize(stats.total_bytes) : 0}</b>
        </p>
      </div>

      <FilePicker
        label="Destination folder:"
        placeholder="Select destination folder for converted videos"
        directory
        value={destination}
        onValueChange={setDestination}
      />
      <Checkbox className="mt-2" label="Remove originals?" onChange={setRemoveOriginals} />

      <JobControls
        job={job}
        storeId="convert-migrate"
        processLabel="Process Videos"
        processIcon={<Play />}
        readyToProcess={readyToProcess}
        progressEvent={AppEvent.CONVERT_PROGRESS}
        className="mt-6"
      />
    </section>
  );
}
