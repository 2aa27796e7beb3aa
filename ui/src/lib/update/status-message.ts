import type { Dispatch, SetStateAction } from "react";

// What the start-up screen says. `meta` is kept by the update step: the largest downloaded
// byte count it has shown, so the number never goes down.
export interface StatusMessage {
  message: string;
  meta?: number;
}

export type SetStatusMessage = Dispatch<SetStateAction<StatusMessage>>;
