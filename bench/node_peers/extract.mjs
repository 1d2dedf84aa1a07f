// One npm library, loaded once in this Node process, extracting the text of
// every file given: a pass to warm it up, then PASSES timed passes, timed
// here around each call. Prints one JSON line per file: its path, its best
// time in milliseconds and the characters of text, or the library's error.
//
//   node extract.mjs INSTALLED PEER PASSES FILE...
//
// INSTALLED is the folder tools/setup_node_peers.sh installed the libraries
// into (its node_modules); PEER is "officeparser" or "mammoth".
import { createRequire } from 'node:module';
import path from 'node:path';

const [installed, peer, passesText, ...files] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(installed), 'extract.cjs'));

// Each peer as a function from a path to its text.
const peers = {
  officeparser: () => {
    const officeParser = require('officeparser');
    return (file) => officeParser.parseOfficeAsync(file, { outputErrorToConsole: false });
  },
  mammoth: () => {
    const mammoth = require('mammoth');
    return async (file) => (await mammoth.extractRawText({ path: file })).value;
  },
};

async function timed(extract, file) {
  const start = process.hrtime.bigint();
  try {
    const text = await extract(file);
    return { ms: Number(process.hrtime.bigint() - start) / 1e6, chars: String(text).length };
  } catch (error) {
    return { error: String(error && error.message ? error.message : error).slice(0, 200) };
  }
}

async function main() {
  if (!(peer in peers)) throw new Error(`unknown peer ${peer}`);
  const extract = peers[peer]();
  const passes = Math.max(1, Number(passesText) || 1);
  const best = new Map();
  for (let pass = 0; pass <= passes; ++pass) {
    for (const file of files) {
      const run = await timed(extract, file);
      if (pass === 0) continue;  // the warm-up
      const soFar = best.get(file);
      if (!soFar || run.error || (!soFar.error && run.ms < soFar.ms)) best.set(file, run);
    }
  }
  for (const file of files) process.stdout.write(JSON.stringify({ file, ...best.get(file) }) + '\n');
}

main().catch((error) => {
  process.stderr.write(`${error.stack || error}\n`);
  process.exit(1);
});
