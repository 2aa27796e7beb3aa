import { execFile } from "node:child_process";
import { copyFile, mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { test } from "@playwright/test";

const run = promisify(execFile);

export interface VideoShape {
  seconds: number;
  size: string;
  codec: "h264" | "mpeg4";
}

// Small test videos made with ffmpeg's test sources.
export async function makeVideo(
  path: string,
  { seconds, size, codec }: VideoShape,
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

// Videos made once per worker before a file's tests and removed after them; the answer's paths
// are filled in when the tests start.
export function videosForTheFile<Name extends string>(
  shapes: Record<Name, VideoShape & { file: string }>,
): Record<Name, string> {
  const paths = {} as Record<Name, string>;
  let folder = "";
  test.beforeAll(async () => {
    folder = await mkdtemp(join(tmpdir(), "reelkit-e2e-videos-"));
    const names = Object.keys(shapes) as Name[];
    await Promise.all(
      names.map(async (name) => {
        paths[name] = await makeVideo(join(folder, shapes[name].file), shapes[name]);
      }),
    );
  });
  test.afterAll(async () => {
    if (folder) await rm(folder, { recursive: true, force: true });
  });
  return paths;
}
