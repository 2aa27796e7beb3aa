interface LogoProps {
  withoutLabel?: boolean;
  size?: "lg" | "default";
}

export function Logo({ withoutLabel = false, size = "default" }: LogoProps) {
  const box = size === "lg" ? "size-30" : "size-10";
  return (
    <div className="flex items-center gap-3">
      <img src="/logo.png" alt="REELKIT logo" className={`${box} object-contain`} />
      {!withoutLabel && (
        <h1 className="text-xl font-semibold tracking-tight text-slate-900">REELKIT</h1>
      )}
    </div>
  );
}
