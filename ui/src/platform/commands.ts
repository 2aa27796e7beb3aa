import { invoke } from "./client";

// How many of the given paths are supported videos, and their size in bytes together.
export interface VideosStats {
  files_count: number;
  total_bytes: number;
}

export function getVideosStats(videos: string[]): Promise<VideosStats> {
  return invoke<VideosStats>("get_videos_stats", { videos });
}

// One batch of the convert-and-move job.
export interface ConvertConfig {
  filename_pattern: string;
  format: string;
  destination_folder: string;
  source_videos: string[];
  remove_originals: boolean;
}

// Answers the job id once the whole job has ended; how it ended comes as "convert:finish".
export function convertAndMove(config: ConvertConfig): Promise<string> {
  return invoke<string>("convert_and_move", { config });
}

export function cancelConvert(jobId: string): Promise<void> {
  return invoke<null>("cancel_convert", { jobId }).then(() => undefined);
}
