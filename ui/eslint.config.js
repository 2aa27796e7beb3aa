import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Imports flow one way: app → screens → components and lib → platform. A layer that reaches
// upwards is refused, so platform stays the only code that knows the socket.
function importsOnlyBelow(files, refused) {
  return {
    files,
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: `^(\\.\\./)+(${refused.join("|")})(/|$)`,
              message: "Imports go app → screens → components/lib → platform, never upwards.",
            },
          ],
        },
      ],
    },
  };
}

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.strict,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: reactHooks.configs.recommended.rules,
  },
  {
    files: ["*.{js,ts}", "scripts/**/*.mjs", "e2e/**/*.ts"],
    languageOptions: { globals: globals.node },
  },
  importsOnlyBelow(["src/screens/**"], ["app"]),
  importsOnlyBelow(["src/components/**", "src/lib/**"], ["app", "screens"]),
  importsOnlyBelow(["src/platform/**"], ["app", "screens", "components", "lib"]),
);
