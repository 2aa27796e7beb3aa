import { useMemo, useState } from "react";
import { Scissors } from "lucide-react";
import { FilePicker } from "../../components/FilePicker/FilePicker";
import { JobControls } from "../../components/JobControls/JobControls";
import { AnalyticsEvent, trackWithoutWaiting } from "../../lib/analytics/events";
import { useFinishTracking } from "../../lib/analytics/useFinishTracking";
import { storedText } from "../../lib/settings";
import { useJobRun } from "../../lib/useJobRun";
import { useStoreValue } from "../../lib/useStoreValue";
import { useVideosStats } from "../../lib/useVideosStats";
import { commands, type CutMomentsConfig, type TVideoMoment } from "../../platform";
import { DefaultMomentLength } from "./DefaultMomentLength";
import { VideoCard } from "./VideoCard";
import { processLabel, withoutVideo } from "./moment-rules";

// The files this screen offers to open, in the order the dialog lists them.
const VIDEO_EXTENSIONS = ["mp4", "mov", "avi", "ts", "mts", "m2ts", "flv", "mpeg", "mpg"];

// Marks moments in the chosen videos and cuts them all into clips with one job. Nothing is
// locked while a job runs: new choices go into the next job.
export function CutMomentsScreen() {
  const [videos, setVideos] = useState<string[]>();
  const [moments, setMoments] = useState<TVideoMoment[]>([]);
  const [destination, setDestination] = useState<string[]>();

  // A new list on every change of the moments, so that statistics are asked again each time.
  const momentVideos = useMemo(() => moments.map((moment) => moment.video), [moments]);
  const stats = useVideosStats(momentVideos);
  const [configuration] = useStoreValue("cut-moments");

  const destinationFolder = destination?.[0];
  const readyToProcess = Boolean(destinationFolder) && moments.length > 0 && stats !== undefined;

  const jobConfiguration: CutMomentsConfig = {
    filename_pattern: storedText(configuration, "filenamePattern"),
    format: storedText(configuration, "format"),
    destination_folder: destinationFolder ?? "",
    moments,
  };
  const trackedProperties = { ...jobConfiguration, stats };
  useFinishTracking("cut_moments:finish", trackedProperties);
  useFinishTracking("preview:finish", trackedProperties);

  const chooseVideos = (paths: string[]) => {
    setVideos(paths);
    setMoments([]);
  };

  const removeVideo = (path: string) => {
    setVideos((chosen) => chosen?.filter((video) => video !== path));
    setMoments((current) => withoutVideo(current, path));
  };

  const job = useJobRun({
    start: () => {
      if (configuration === undefined || !readyToProcess) return false;
      trackWithoutWaiting(AnalyticsEvent.CUT_MOMENTS_PROCESS_BEGIN, trackedProperties);
      return commands.cutMoments(jobConfiguration);
    },
    cancel: (id) => commands.cancelCutMoments(id),
  });

  return (
    <section className="mt-4 rounded-2xl border border-slate-200 bg-white p-4 shadow-sm">
      <h2 className="text-xl font-semibold text-slate-900">Cut Video Moments</h2>
      <p className="text-base text-slate-600">
        Extract specific moments from your videos with configurable time buffers
      </p>

      <DefaultMomentLength storeId="default-moment-length" />

      <FilePicker
        label="Video Files"
        placeholder="Add Video Files"
        videoExtensions={VIDEO_EXTENSIONS}
        value={videos}
        onValueChange={chooseVideos}
      />
      {videos?.map((path, index) => (
        <VideoCard
          // Cards after a removed one start afresh; their moments stay with the screen.
          key={`${index}:${path}`}
          className="mt-3"
          src={path}
          moments={moments}
          onMomentsChange={setMoments}
          onVideoRemoval={removeVideo}
        />
      ))}

      <FilePicker
        label="Destination folder:"
        placeholder="Select destination folder for moments"
        directory
        value={destination}
        onValueChange={setDestination}
      />

      <JobControls
        job={job}
        storeId="cut-moments"
        processLabel={processLabel(moments.length)}
        processIcon={<Scissors />}
        readyToProcess={readyToProcess}
        progressEvent="cut_moments:progress"
        className="mt-10"
      />
    </section>
  );
}
