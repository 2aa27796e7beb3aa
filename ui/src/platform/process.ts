import { invoke } from "./client";

// Neither call answers: the process goes away (and, for restart, comes back), which ends the
// connection and so rejects the promise.

export function restart(): Promise<never> {
  return invoke<never>("plugin:process|restart");
}

export function exit(code = 0): Promise<never> {
  return invoke<never>("plugin:process|exit", { code });
}
