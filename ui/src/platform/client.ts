import type { Transport } from "./transport";
import { WebSocketTransport } from "./websocket-transport";

export type InvokeArgs = Record<string, unknown>;

export interface Event<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: Event<T>) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: string) => void;
}

// Requests and answers matched by id, events handed to their listeners. A call is rejected
// with the native side's error text unchanged (a string), or with the reason the connection
// ended while it waited.
export class IpcClient {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<EventHandler<unknown>>>();

  constructor(
    private readonly transport: Transport,
    // Where messages that fit no call and no event go; they point at a fault on either side.
    private readonly report: (problem: string) => void = (problem) => console.error(problem),
  ) {
    transport.onMessage((message) => this.receive(message));
    transport.onClose((reason) => this.failPending(reason));
  }

  invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      try {
        this.transport.send(JSON.stringify({ id, cmd, args }));
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  }

  listen<T>(event: string, handler: EventHandler<T>): () => void {
    const handlers = this.listeners.get(event) ?? new Set<EventHandler<unknown>>();
    this.listeners.set(event, handlers);
    const entry = handler as EventHandler<unknown>;
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
      if (handlers.size === 0 && this.listeners.get(event) === handlers) {
        this.listeners.delete(event);
      }
    };
  }

  private receive(text: string): void {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      this.report(`reelkit sent a message that is not JSON: ${text}`);
      return;
    }
    if (!isObject(message)) {
      this.report(`reelkit sent a message that is neither an answer nor an event: ${text}`);
      return;
    }
    if (typeof message.event === "string" && "payload" in message) {
      this.dispatch({ event: message.event, payload: message.payload });
      return;
    }
    const call = typeof message.id === "number" ? this.pending.get(message.id) : undefined;
    if (call && "ok" in message) {
      this.pending.delete(message.id as number);
      call.resolve(message.ok);
    } else if (call && typeof message.error === "string") {
      this.pending.delete(message.id as number);
      call.reject(message.error);
    } else {
      this.report(`reelkit sent a message that answers no waiting call: ${text}`);
    }
  }

  private dispatch(event: Event<unknown>): void {
    // A copy: a handler may stop listening while the event is handed out.
    for (const handler of [...(this.listeners.get(event.event) ?? [])]) {
      try {
        handler(event);
      } catch (error) {
        this.report(`a listener of ${event.event} failed: ${String(error)}`);
      }
    }
  }

  private failPending(reason: string): void {
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(reason);
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

let client: IpcClient | null = null;

// The client every wrapper uses; on a page it talks over the WebSocket, opened on first use.
export function currentClient(): IpcClient {
  client ??= new IpcClient(new WebSocketTransport());
  return client;
}

// Puts another connection under invoke and listen (the in-memory double, another shell).
export function setTransport(transport: Transport): IpcClient {
  client = new IpcClient(transport);
  return client;
}

export function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return currentClient().invoke<T>(cmd, args);
}

export function listen<T>(event: string, handler: EventHandler<T>): () => void {
  return currentClient().listen(event, handler);
}
