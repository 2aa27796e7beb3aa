// What the client needs from a connection to the native side: send one message, hear every
// message and hear when the connection ends. The WebSocket is one; an in-memory double is
// another.
export interface Transport {
  send(message: string): void;
  onMessage(callback: (message: string) => void): void;
  // Called once per connection that ends; `reason` says why, for error texts.
  onClose(callback: (reason: string) => void): void;
}
