import { MemoryTransport, setTransport } from "../platform";

// The native side in memory for interface tests: a settings store over a plain object (what
// the file would hold after each save) and whatever other commands a test registers.
export class NativeDouble extends MemoryTransport {
  // The store's contents in memory, and the file as last saved.
  memory: Record<string, unknown>;
  file: Record<string, unknown> | undefined;

  constructor(file?: Record<string, unknown>) {
    super();
    this.file = file === undefined ? undefined : structuredClone(file);
    this.memory = structuredClone(file ?? {});
    this.handle("plugin:store|load", (args) => args.path);
    this.handle("plugin:store|get", (args) => this.memory[args.key as string] ?? null);
    this.handle("plugin:store|set", (args) => {
      this.memory[args.key as string] = structuredClone(args.value);
    });
    this.handle("plugin:store|save", () => {
      this.file = structuredClone(this.memory);
    });
    this.handle("plugin:updater|check", () => null);
    this.handle("plugin:app|version", () => "1.3.3");
  }

  // The commands sent so far, by name.
  calls(cmd: string): Record<string, unknown>[] {
    return this.sent.filter((request) => request.cmd === cmd).map((request) => request.args);
  }

  commandNames(): string[] {
    return this.sent.map((request) => request.cmd);
  }
}

export function installNative(file?: Record<string, unknown>): NativeDouble {
  const native = new NativeDouble(file);
  setTransport(native);
  return native;
}
