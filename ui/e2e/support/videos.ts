import { execFile } from "node:child_process";
import { copyFile, mkdir } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// Small test videos made with ffmpeg's test sources.
export async function makeVideo(
  path: string,
  { seconds, size, codec }: { seconds: number; size: string; codec: "h264" | "mpeg4" },
): Promise<string> {
  const video =
    codec === "h264"
      ? ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
      : ["-c:v", "mpeg4", "-q:v", "5"];
  await run("ffmpeg", [
    "-hide_banner",
    "-loglevel",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `testsrc=duration=${seconds}:size=${size}:rate=25`,
    "-f",
    "lavfi",
    "-i",
    `sine=frequency=440:duration=${seconds}`,
    ...video,
    "-c:a",
    codec === "h264" ? "aac" : "libmp3lame",
    "-shortest",
    path,
  ]);
  return path;
}

// Copies of one source under new names in a folder of their own, so a job may delete them.
export async function copiesOf(source: string, folder: string, names: string[]): Promise<string[]> {
  await mkdir(folder, { recursive: true });
  return Promise.all(
    names.map(async (name) => {
      const path = join(folder, name);
      await copyFile(source, path);
      return path;
    }),
  );
}
