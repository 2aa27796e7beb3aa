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

// A small playable copy of the video for the interface's player; answers the copy's path.
export function preparePreview(inputPath: string): Promise<string> {
  return invoke<string>("prepare_preview", { inputPath });
}

// One moment to cut: `value` is the playhead position in seconds (with its fraction); `before`
// and `after` are whole seconds kept around it.
export interface TVideoMoment {
  video: string;
  value: number;
  before: number;
  after: number;
  name: string;
}

export interface CutMomentsConfig {
  filename_pattern: string;
  format: string;
  destination_folder: string;
  moments: TVideoMoment[];
}

// Answers the job id once the whole job has ended; how it ended comes as "cut_moments:finish".
export function cutMoments(config: CutMomentsConfig): Promise<string> {
  return invoke<string>("cut_moments", { config });
}

export function cancelCutMoments(jobId: string): Promise<void> {
  return invoke<null>("cancel_cut_moments", { jobId }).then(() => undefined);
}
