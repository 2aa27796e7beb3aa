// The interface's only way to the native side.
export { IpcClient, currentClient, invoke, listen, setTransport } from "./client";
export type { Event, EventHandler, InvokeArgs } from "./client";
export { convertFileSrc } from "./asset";
export { forgetSessionToken } from "./session-address";
export type { Transport } from "./transport";
export { WebSocketTransport } from "./websocket-transport";
export { MemoryTransport } from "./memory-transport";
export * as app from "./app";
export * as dialog from "./dialog";
export type { DialogFilter, OpenOptions } from "./dialog";
export * as process from "./process";
export * as updater from "./updater";
export { Store } from "./store";
export * as commands from "./commands";
export type { ConvertConfig, CutMomentsConfig, TVideoMoment, VideosStats } from "./commands";
