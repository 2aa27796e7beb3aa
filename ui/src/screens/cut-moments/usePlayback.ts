import { useState, type SyntheticEvent } from "react";
import { playerSource } from "./moment-rules";

// Reloads after playback errors before the card gives up on the preview.
export const MAX_RELOADS = 3;

interface Playback {
  address: string;
  ready: boolean;
  currentTime: number;
  duration: number;
  reloads: number;
  failed: boolean;
}

function fresh(address: string): Playback {
  return { address, ready: false, currentTime: 0, duration: 0, reloads: 0, failed: false };
}

type MediaEvent = SyntheticEvent<HTMLVideoElement>;

function knownDuration(element: HTMLVideoElement, current: number): number {
  const { duration } = element;
  return Number.isFinite(duration) && duration > 0 ? duration : current;
}

// What the player of one preview address shows, and the media events that change it. Every
// new address starts over; a playback error reloads from a new address (the reload counter in
// its query) until the reloads run out.
export function usePlayback(address: string) {
  const [state, setState] = useState(() => fresh(address));
  const playback = state.address === address ? state : fresh(address);

  const update = (change: (current: Playback) => Playback) =>
    setState((previous) => change(previous.address === address ? previous : fresh(address)));

  const handlers = {
    onLoadedMetadata: (event: MediaEvent) => {
      const element = event.currentTarget;
      update((current) => ({ ...current, duration: knownDuration(element, current.duration) }));
    },
    onLoadedData: (event: MediaEvent) => {
      const element = event.currentTarget;
      update((current) => ({
        ...current,
        duration: knownDuration(element, current.duration),
        ready: true,
      }));
    },
    onTimeUpdate: (event: MediaEvent) => {
      const position = event.currentTarget.currentTime;
      update((current) => ({ ...current, currentTime: Number.isFinite(position) ? position : 0 }));
    },
    onError: () =>
      update((current) =>
        current.reloads >= MAX_RELOADS
          ? { ...current, ready: false, failed: true }
          : { ...current, ready: false, reloads: current.reloads + 1 },
      ),
  };

  return {
    ready: playback.ready,
    currentTime: playback.currentTime,
    duration: playback.duration,
    failed: playback.failed,
    source: playback.failed ? "" : playerSource(address, playback.reloads),
    handlers: { ...handlers, onCanPlay: handlers.onLoadedData },
  };
}
