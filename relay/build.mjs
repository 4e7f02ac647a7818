// Bundles src/worker.ts into dist/worker.js (an ES module, as Workers and Miniflare load it).
import { build } from "esbuild";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
await build({
  entryPoints: [here + "src/worker.ts"],
  outfile: here + "dist/worker.js",
  bundle: true,
  format: "esm",
  target: "es2022",
  logLevel: "warning",
});
