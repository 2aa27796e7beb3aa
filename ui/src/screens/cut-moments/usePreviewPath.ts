import { useEffect, useState } from "react";
import { commands } from "../../platform";

// The path of the preview copy of `video`, asked for once per video; empty until it answers,
// and for good when the preview cannot be made (its end reaches analytics from the native
// side, so nothing is written here).
export function usePreviewPath(video: string): string {
  const [preview, setPreview] = useState({ video, path: "" });

  useEffect(() => {
    let wanted = true;
    commands.preparePreview(video).then(
      (path) => {
        if (wanted && typeof path === "string") setPreview({ video, path });
      },
      () => {},
    );
    return () => {
      wanted = false;
    };
  }, [video]);

  return preview.video === video ? preview.path : "";
}
