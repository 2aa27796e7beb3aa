import { invoke } from "./client";

// How many of the given paths are supported videos, and their size in bytes together.
export interface VideosStats {
  files_count: number;
  total_bytes: number;
}

export function getVideosStats(videos: string[]): Promise<VideosStats> {
  return invoke<VideosStats>("get_videos_stats", { videos });
}
