import { useEffect, useRef } from "react";
import { listen } from "../platform";

// Calls `handler` with the payload of every native event named `eventName`, from any job. The
// latest handler is used, so a new handler does not renew the subscription; a new name does.
export function useEventListener<T>(eventName: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });

  useEffect(() => {
    const stop = listen<T>(eventName, (event) => latest.current(event.payload));
    return stop;
  }, [eventName]);
}
