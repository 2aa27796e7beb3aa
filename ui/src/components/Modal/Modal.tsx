import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";

interface ModalProps {
  opened: boolean;
  onClose: () => void;
  children?: ReactNode;
}

// Covers the whole window above everything else; the backdrop and the X both close it.
export function Modal({ opened, onClose, children }: ModalProps) {
  if (!opened) return null;
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <button
        type="button"
        aria-label="Close modal"
        onClick={onClose}
        className="absolute inset-0 cursor-default bg-black/30 backdrop-blur-sm"
      />
      <div
        role="dialog"
        aria-modal="true"
        className="relative w-full max-w-lg rounded-2xl bg-white p-6 shadow-lg"
      >
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="absolute top-4 right-4 cursor-pointer text-slate-500 hover:text-slate-700"
        >
          <X className="size-6" />
        </button>
        {children}
      </div>
    </div>,
    document.body,
  );
}
