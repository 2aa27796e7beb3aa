import type { ReactNode } from "react";
import { Logo } from "../components/Logo/Logo";
import { useApp } from "./useApp";

// Keeps the start-up screen until start-up has finished, then shows its children for good.
export function AppGate({ children }: { children: ReactNode }) {
  const { isAppReady, statusMessage } = useApp();
  if (isAppReady) return <>{children}</>;
  return (
    <div className="flex flex-1 flex-col items-center justify-center">
      <Logo withoutLabel size="lg" />
      <p role="status" className="mt-4 text-sm">
        {statusMessage.message}
      </p>
    </div>
  );
}
