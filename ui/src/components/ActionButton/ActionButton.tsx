import type { ReactNode } from "react";

interface ActionButtonProps {
  label: string;
  icon?: ReactNode;
  disabled?: boolean;
  onClick?: () => void;
  className?: string;
  variant?: "primary" | "danger";
}

const variants = {
  primary: "bg-linear-to-r from-blue-600 to-teal-600 enabled:hover:opacity-80",
  danger: "bg-red-600 enabled:hover:bg-red-700",
};

export function ActionButton({
  label,
  icon,
  disabled = false,
  onClick,
  className = "",
  variant = "primary",
}: ActionButtonProps) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={`flex min-h-12 flex-1 cursor-pointer items-center justify-center gap-2 rounded-2xl px-4 text-base leading-none font-semibold text-white shadow-sm transition disabled:cursor-not-allowed disabled:opacity-40 [&_svg]:size-5 [&_svg]:text-white ${variants[variant]} ${className}`}
    >
      {icon}
      {label}
    </button>
  );
}
