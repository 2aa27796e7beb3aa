import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The page is served under a Content-Security-Policy without 'unsafe-inline', so the build
// must put every script and style in a file of its own: no inlined assets, no preload
// polyfill (an inline script).
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test-setup.ts"],
    // A hang guard: on a busy two-core machine loading jsdom and the interface takes seconds.
    testTimeout: 15_000,
  },
});
