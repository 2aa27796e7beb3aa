/// <reference types="vite/client" />

interface ImportMetaEnv {
  // The product-analytics project key; empty (the default) keeps every event on this machine.
  readonly VITE_ANALYTICS_API_KEY?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
