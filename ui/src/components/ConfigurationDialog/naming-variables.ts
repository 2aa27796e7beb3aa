export interface NamingVariable {
  key: string;
  description: string;
}

const variablesByKey: Record<string, NamingVariable[]> = {
  "convert-migrate": [
    { key: "original_name", description: "Original file name" },
    { key: "datetime_start", description: "Creation datetime in (date_time) format" },
    { key: "datetime_end", description: "Video end datetime in (date_time) format" },
  ],
  "cut-moments": [
    { key: "original_video_name", description: "Original video file name" },
    { key: "moment_name", description: "Moment name" },
    { key: "moment_number", description: "Moment number (1, 2, 3...)" },
    { key: "moment_start", description: "Moment datetime in (date_time) format" },
    { key: "moment_end", description: "Moment end datetime in (date_time) format" },
  ],
};

// The placeholders a screen's naming pattern may use; none for any other settings key.
export function namingVariables(storeId: string): NamingVariable[] {
  return variablesByKey[storeId] ?? [];
}
