import { invoke } from "./client";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  // Whether a chosen folder's sub-folders are granted too.
  recursive?: boolean;
  // Whether the dialog lets the user make a new folder.
  canCreateDirectories?: boolean;
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
}

export interface AskOptions {
  title?: string;
  kind?: MessageKind;
  yesLabel?: string;
  noLabel?: string;
}

export interface ConfirmOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

// Null when cancelled; one path, or every chosen path when `multiple`.
export function open(options: OpenOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenOptions): Promise<string | null>;
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { ...options });
}

export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invoke<null>("plugin:dialog|message", { message: text, ...options });
}

// True for yes.
export function ask(text: string, options: AskOptions = {}): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|ask", { message: text, ...options });
}

// True for OK.
export function confirm(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|confirm", { message: text, ...options });
}
