import { useEffect, useRef, useState } from "react";
import { commands, type VideosStats } from "../platform";

// The latest statistics answer for the chosen paths, asked again for every new list (even one
// with the same paths). An answer is never cleared: a failed or pending call leaves the last
// one in place, and whichever answer arrives last wins.
export function useVideosStats(videos: string[] | undefined): VideosStats | undefined {
  const [stats, setStats] = useState<VideosStats>();
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  useEffect(() => {
    if (!videos) return;
    commands.getVideosStats(videos).then(
      (answer) => {
        if (shown.current && answer) setStats(answer);
      },
      (error: unknown) => console.error(error),
    );
  }, [videos]);

  return stats;
}
