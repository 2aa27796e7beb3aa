import { useRef } from "react";
import { Plus, Trash2 } from "lucide-react";
import { baseName, formatTime } from "../../lib/format";
import { useStoreValue } from "../../lib/useStoreValue";
import { convertFileSrc, type TVideoMoment } from "../../platform";
import { MomentCard } from "./MomentCard";
import { momentAt, momentLength, replaceAt, seekTarget, withoutIndex } from "./moment-rules";
import { usePlayback } from "./usePlayback";
import { usePreviewPath } from "./usePreviewPath";

interface VideoCardProps {
  src: string;
  // The screen's whole list: the card shows and edits the moments of its own video.
  moments: TVideoMoment[];
  className?: string;
  onMomentsChange: (moments: TVideoMoment[]) => void;
  onVideoRemoval: (video: string) => void;
}

// One chosen video: its preview in a player, the button that marks a moment at the playhead,
// and the moments marked in it.
export function VideoCard({
  src,
  moments,
  className = "",
  onMomentsChange,
  onVideoRemoval,
}: VideoCardProps) {
  const previewPath = usePreviewPath(src);
  const address = previewPath ? convertFileSrc(previewPath) : "";
  const playback = usePlayback(address);
  const player = useRef<HTMLVideoElement>(null);
  const [storedLength] = useStoreValue("default-moment-length");
  const length = momentLength(storedLength);
  const canAdd = length !== undefined && playback.ready;

  const own = moments
    .map((moment, index) => ({ moment, index }))
    .filter(({ moment }) => moment.video === src);

  const addMoment = () => {
    const element = player.current;
    if (!element || !length || !playback.ready) return;
    onMomentsChange([...moments, momentAt(src, element.currentTime, length)]);
  };

  const goTo = (moment: TVideoMoment) => {
    const element = player.current;
    if (!element || !playback.ready) return;
    element.currentTime = seekTarget(moment);
    element.play()?.catch(() => {});
  };

  return (
    <article
      aria-label={baseName(src)}
      className={`rounded-2xl border border-slate-200 bg-white p-4 shadow-sm ${className}`}
    >
      <div className="flex items-center gap-3">
        <h3 className="min-w-0 flex-1 truncate text-sm font-semibold text-slate-900" title={src}>
          {baseName(src)}
        </h3>
        <button
          type="button"
          aria-label="Remove video"
          onClick={() => onVideoRemoval(src)}
          className="shrink-0 cursor-pointer text-red-500 hover:opacity-70"
        >
          <Trash2 className="size-5" />
        </button>
      </div>

      <div className="relative mt-3 overflow-hidden rounded-2xl bg-black">
        {playback.source ? (
          <video
            key={playback.source}
            ref={player}
            src={playback.source}
            controls
            preload="auto"
            muted
            playsInline
            className={`block w-full transition-opacity duration-300 ${
              playback.ready ? "opacity-100" : "opacity-0"
            }`}
            {...playback.handlers}
          />
        ) : (
          <div className="h-72" />
        )}
        {!playback.ready && (
          <div className="absolute inset-0 flex items-center justify-center bg-black/40 text-sm text-white/80">
            {playback.failed ? "Preview could not be played" : "Preparing video…"}
          </div>
        )}
      </div>

      <p className="mt-2 text-right text-sm text-slate-500">
        {formatTime(playback.currentTime)} / {formatTime(playback.duration)}
      </p>

      <button
        type="button"
        disabled={!canAdd}
        onClick={addMoment}
        className="mt-3 flex h-10 w-full cursor-pointer items-center justify-center gap-2 rounded-2xl border-2 border-slate-200 text-sm font-semibold text-slate-900 enabled:hover:border-blue-500 enabled:hover:bg-sky-50 disabled:cursor-not-allowed disabled:opacity-40"
      >
        <Plus className="size-5" />
        Add Moment at {formatTime(playback.currentTime)}
      </button>

      <h4 className="mt-5 text-sm font-semibold text-slate-900">Moments ({own.length})</h4>
      {own.length === 0 ? (
        <p className="mt-3 rounded-2xl border-2 border-dashed border-slate-300 bg-slate-50 p-8 text-center text-sm text-slate-500">
          No moments added yet. Play the video and add moments.
        </p>
      ) : (
        <ul aria-label="Moments" className="mt-3 flex flex-wrap justify-between gap-y-4">
          {own.map(({ moment, index }, place) => (
            <MomentCard
              key={index}
              moment={moment}
              number={place + 1}
              onChange={(next) => onMomentsChange(replaceAt(moments, index, next))}
              onRemove={() => onMomentsChange(withoutIndex(moments, index))}
              onGoTo={() => goTo(moment)}
            />
          ))}
        </ul>
      )}
    </article>
  );
}
