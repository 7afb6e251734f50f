// The console's page under load, in Debian's chromium: hosts (the serve
// benchmark in its host role) log at a fixed total rate, each record
// carrying the wall-clock time of its log call; the page of the built
// tqlogctl serve shows them. Prints the records per second the page took,
// and the latency from log call to the record's row in the page's table
// (p50, p99), measured in the page as rows come into sight.
//
//   node bench/serve_page_bench.mjs BUILD_DIR [RECORDS_PER_SECOND [HOSTS [SECONDS]]]   (10000 4 10)
//
// playwright-core comes from tests/browser/node_modules (scripts/setup.sh).
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../tests/browser/package.json'));
const { chromium } = require('playwright-core');

const [build = 'build', rate = '10000', hosts = '4', seconds = '10'] = process.argv.slice(2);
const bin = join(build, 'bin');
const dir = mkdtempSync(join(tmpdir(), 'tqlog-page-bench-'));
const ini = join(dir, 'bench.ini');
writeFileSync(ini, '[global]\ndefault_appender=0\nasyncmode=0\n[appender]\nbuffer_max_size=8\n');
const asRoot = process.getuid() === 0;

const serve = spawn(join(bin, 'tqlogctl'), ['serve', '--listen', '127.0.0.1:0', ...(asRoot ? ['--allow-root'] : [])],
                    { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => {
  let out = '';
  serve.stdout.on('data', (data) => {
    out += data;
    const line = out.match(/^http:\S+/m);
    if (line) resolve(line[0]);
  });
});
const children = [];
for (let i = 0; i < Number(hosts); ++i) {
  children.push(spawn(join(bin, 'tqlog_serve_bench'),
                      ['--host', String(Math.floor(Number(rate) / Number(hosts))), String(Number(seconds) + 2), ini],
                      { stdio: 'ignore' }));
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: asRoot ? ['--no-sandbox'] : [] });
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.goto(url + '&pid=' + children.map((child) => child.pid).join(','));
// Rows are timed as they are added, from the second second on.
await new Promise((resolve) => setTimeout(resolve, 1000));
// The table draws only the rows in sight, anew as it moves: a record counts
// when its row first appears.
const firstSeq = await page.evaluate(() => {
  window.latencies = [];
  const seen = new Set();
  new MutationObserver((changes) => {
    const now = Date.now() * 1000;
    for (const change of changes) {
      for (const row of change.addedNodes) {
        const match = row.cells && /^bench (\d+)$/.exec(row.cells[5].textContent);
        if (!match || seen.has(match[1])) continue;
        seen.add(match[1]);
        window.latencies.push((now - Number(match[1])) / 1000);
      }
    }
  }).observe(document.getElementById('rows'), { childList: true });
  return state.seq;
});
const span = Number(seconds) - 1;
await new Promise((resolve) => setTimeout(resolve, span * 1000));
const taken = (await page.evaluate(() => state.seq)) - firstSeq;
const latencies = (await page.evaluate(() => window.latencies)).sort((a, b) => a - b);
await browser.close();
for (const child of [...children, serve]) child.kill('SIGTERM');
rmSync(dir, { recursive: true, force: true });

if (latencies.length === 0) {
  console.error('no records reached the page');
  process.exit(1);
}
const at = (share) => latencies[Math.min(latencies.length - 1, Math.floor(latencies.length * share))].toFixed(1);
console.log(`page: ${hosts} hosts at ${rate} records/s in all, ${Math.round(taken / span)} records/s taken by the page; ` +
            `log call to its row in sight p50 ${at(0.5)} ms, p99 ${at(0.99)} ms`);
