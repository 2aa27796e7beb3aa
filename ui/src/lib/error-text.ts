// The text of a failure as the user may read it: native errors arrive as plain strings,
// everything else as an Error or some other thrown value.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
