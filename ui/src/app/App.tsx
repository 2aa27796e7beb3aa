import { useEffect, useState } from "react";
import { Logo } from "../components/Logo/Logo";
import { errorText } from "../lib/error-text";
import { app } from "../platform";

type VersionState =
  { kind: "loading" } | { kind: "known"; version: string } | { kind: "failed"; error: string };

export function App() {
  const [version, setVersion] = useState<VersionState>({ kind: "loading" });

  useEffect(() => {
    let shown = true;
    app.getVersion().then(
      (known) => shown && setVersion({ kind: "known", version: known }),
      (error: unknown) => {
        console.error(error);
        if (shown) setVersion({ kind: "failed", error: errorText(error) });
      },
    );
    return () => {
      shown = false;
    };
  }, []);

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 bg-slate-50 p-4 text-slate-900 antialiased">
      <Logo size="lg" />
      <p data-testid="app-version" className="text-sm text-slate-500">
        {version.kind === "loading" && "…"}
        {version.kind === "known" && `Version ${version.version}`}
      </p>
      {version.kind === "failed" && (
        <p role="alert" className="text-sm text-red-600">
          Cannot read the version: {version.error}
        </p>
      )}
    </main>
  );
}
