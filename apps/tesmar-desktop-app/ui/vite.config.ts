/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// The shell embeds dist as exactly one module script and one style sheet, served under a
// policy that refuses inline code, so nothing may be inlined or split.
export default defineConfig({
  plugins: [svelte()],
  base: "/",
  publicDir: false,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: "es2022",
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  server: { port: 1428, strictPort: true },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    // A limit that only a hang reaches: a loaded machine is slow, not wrong.
    testTimeout: 60_000,
  },
});
