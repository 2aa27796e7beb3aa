import type { Transport } from "./transport";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface SentRequest {
  id: unknown;
  cmd: string;
  args: Record<string, unknown>;
}

// The native side in memory, for tests: requests go to registered handlers and are answered
// a moment later, as over a socket. A handler's throw becomes an error answer with its
// message; a command without a handler is answered with an error that names it, so a test
// never waits on a call nobody answers.
export class MemoryTransport implements Transport {
  readonly sent: SentRequest[] = [];
  private readonly handlers = new Map<string, Handler>();
  private messageCallbacks: ((message: string) => void)[] = [];
  private closeCallbacks: ((reason: string) => void)[] = [];

  handle(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  send(message: string): void {
    const request = JSON.parse(message) as SentRequest;
    this.sent.push(request);
    const handler = this.handlers.get(request.cmd);
    void Promise.resolve()
      .then(() => {
        if (!handler) throw new Error(`MemoryTransport has no handler for ${request.cmd}`);
        return handler(request.args);
      })
      .then(
        (ok: unknown) => this.deliver({ id: request.id, ok: ok ?? null }),
        (error: unknown) =>
          this.deliver({
            id: request.id,
            error: error instanceof Error ? error.message : String(error),
          }),
      );
  }

  // An event from the native side, to every listener of `event`.
  push(event: string, payload: unknown): void {
    this.deliver({ event, payload });
  }

  // Any text, as if the native side had sent it.
  deliverRaw(text: string): void {
    for (const callback of this.messageCallbacks) callback(text);
  }

  close(reason = "connection closed"): void {
    for (const callback of this.closeCallbacks) callback(reason);
  }

  onMessage(callback: (message: string) => void): void {
    this.messageCallbacks.push(callback);
  }

  onClose(callback: (reason: string) => void): void {
    this.closeCallbacks.push(callback);
  }

  private deliver(message: unknown): void {
    this.deliverRaw(JSON.stringify(message));
  }
}
