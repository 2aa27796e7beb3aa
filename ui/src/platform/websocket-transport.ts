import type { Transport } from "./transport";

// The page's connection to reelkit: `ws://<host>/ipc` on the server that served the page. It
// opens on the first message and, after a close, again on the next one; messages sent while it
// opens wait for it.
export class WebSocketTransport implements Transport {
  private socket: WebSocket | null = null;
  private waiting: string[] = [];
  private messageCallbacks: ((message: string) => void)[] = [];
  private closeCallbacks: ((reason: string) => void)[] = [];

  constructor(private readonly url: string = `ws://${location.host}/ipc`) {}

  send(message: string): void {
    const socket = this.socket ?? this.connect();
    if (socket.readyState === WebSocket.OPEN) {
      socket.send(message);
    } else {
      this.waiting.push(message);
    }
  }

  onMessage(callback: (message: string) => void): void {
    this.messageCallbacks.push(callback);
  }

  onClose(callback: (reason: string) => void): void {
    this.closeCallbacks.push(callback);
  }

  private connect(): WebSocket {
    const socket = new WebSocket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      const waiting = this.waiting;
      this.waiting = [];
      for (const message of waiting) socket.send(message);
    };
    socket.onmessage = (event: MessageEvent) => {
      if (typeof event.data !== "string") {
        console.error("reelkit sent a binary message; it was ignored");
        return;
      }
      for (const callback of this.messageCallbacks) callback(event.data);
    };
    socket.onclose = (event: CloseEvent) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.waiting = [];
      const reason = `connection to reelkit closed (${event.code}${event.reason ? ` ${event.reason}` : ""})`;
      for (const callback of this.closeCallbacks) callback(reason);
    };
    return socket;
  }
}
