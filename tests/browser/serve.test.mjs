// tqlogctl serve in a real browser: Debian's chromium driven by
// playwright-core (which downloads no browser), against real hosts (the
// tools test binary in its serve_host role) and the built tqlogctl.
//
// Environment (set by CTest): TQLOGCTL, the tool; TQLOG_HOST, the test
// binary; TQLOG_SCREENSHOT, where the screenshot goes; CHROMIUM, the
// browser (/usr/bin/chromium).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, renameSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const TQLOGCTL = process.env.TQLOGCTL;
const HOST = process.env.TQLOG_HOST;
const SCREENSHOT = process.env.TQLOG_SCREENSHOT || join(tmpdir(), 'tqlog-serve.png');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const asRoot = process.getuid && process.getuid() === 0;
const MARKUP = '<img src=x onerror="window.__owned=1"><b>bold</b> & <script>window.__owned=2</script>';

const dir = mkdtempSync(join(tmpdir(), 'tqlog-browser-'));
const children = [];
const consoles = [];  // each console's output, shown at the end (CTest shows it on failure)
let browser = null;
let launchError = null;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
}

// A host that logs "TAG hello", then DEBUG ticks on Net every 50 ms
// (shown once Net is at debug), and each TAG.say file as a WARN record.
async function startHost(tag) {
  const ini = join(dir, tag + '.ini');
  writeFileSync(ini, '[global]\ndefault_appender=0\nasyncmode=0\n[appender]\nbuffer_max_size=1\n');
  const child = spawn(HOST, ['--tqlog-child', 'serve_host', ini, dir, tag], { stdio: 'ignore' });
  children.push(child);
  await until(tag + ' ready', () => existsSync(join(dir, tag + '.ready')));
  const say = async (text) => {
    writeFileSync(join(dir, tag + '.say.part'), text);
    renameSync(join(dir, tag + '.say.part'), join(dir, tag + '.say'));
    await until(tag + ' said', () => !existsSync(join(dir, tag + '.say')));
  };
  return { pid: child.pid, say };
}

// The console on a free port: its URL, port and tokens.
async function startConsole(...extra) {
  const args = ['serve', '--listen', '127.0.0.1:0', ...(asRoot ? ['--allow-root'] : []), ...extra];
  const child = spawn(TQLOGCTL, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  consoles.push(() => out);
  let out = '';
  child.stdout.on('data', (data) => { out += data; });
  child.stderr.on('data', (data) => { out += data; });
  const match = await until('the URL', () => out.match(/http:\/\/127\.0\.0\.1:(\d+)\/#read=(\w+)(?:&write=(\w+))?\n/));
  return { url: match[0].trim(), port: Number(match[1]), read: match[2], write: match[3], output: () => out };
}

// Levels and enabled flags as another reader sees them in the host's block.
function modulesOf(pid) {
  const out = execFileSync(TQLOGCTL, ['modules', String(pid), '-o', 'json'], { encoding: 'utf8' });
  return Object.fromEntries(out.trim().split('\n').map((line) => JSON.parse(line)).map((m) => [m.name, m]));
}

// The rows of the record table: their cells' texts and classes.
function tableRows(page) {
  return page.$$eval('#rows tr', (rows) => rows.map((row) => ({
    cells: [...row.cells].map((cell) => cell.textContent), hl: row.classList.contains('hl'),
    marker: row.classList.contains('marker') })));
}

let alpha;
let beta;
let consoleServer;

before(async () => {
  assert.ok(TQLOGCTL && HOST, 'TQLOGCTL and TQLOG_HOST name the tool and the test binary');
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, args: asRoot ? ['--no-sandbox'] : [] });
  } catch (error) {
    launchError = error;
    return;
  }
  alpha = await startHost('alpha');
  beta = await startHost('beta');
  await beta.say(MARKUP);
  await alpha.say('alpha disk nearly full');
  consoleServer = await startConsole();
});

after(async () => {
  for (const output of consoles) console.log(output().replace(/^/gm, '# serve: '));
  if (browser) await browser.close();
  for (const child of children) child.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });
});

function skipWithoutBrowser(t) {
  if (!launchError) return false;
  t.skip('chromium cannot start: ' + String(launchError.message).split('\n')[0]);
  return true;
}

test('the console in a browser: merged records, filters, highlights, pause, level changes', async (t) => {
  if (skipWithoutBrowser(t)) return;
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  // Only our hosts: other processes of this user (other tests) may log
  // plenty meanwhile.
  await page.goto(`${consoleServer.url}&pid=${alpha.pid},${beta.pid}`);

  // The tokens leave the address bar.
  await until('the fragment to go', async () => !(await page.evaluate(() => location.hash)));

  await t.test('records of several hosts appear merged, with their source', async () => {
    const rows = await until('both hosts', async () => {
      const rows = await tableRows(page);
      const texts = rows.map((row) => row.cells[5]);
      return texts.includes('alpha hello') && texts.includes('beta hello') && texts.includes('alpha disk nearly full')
        ? rows : null;
    });
    const ours = rows.filter((row) => [String(alpha.pid), String(beta.pid)].includes(row.cells[1]));
    assert.deepEqual(ours.map((row) => row.cells[5]), ['alpha hello', 'beta hello', MARKUP, 'alpha disk nearly full']);
    assert.deepEqual(ours.map((row) => row.cells[1]),
                     [alpha.pid, beta.pid, beta.pid, alpha.pid].map(String));
    assert.ok(ours.every((row) => row.cells[2] === 'tqlog_tools_tests'));
    // Both hosts are in the side panel with their modules.
    for (const pid of [alpha.pid, beta.pid]) {
        const modules = await until('the panel', async () => {
        const names = await page.$$eval(`section.host[data-pid="${pid}"] .module[data-module]`,
                                        (lines) => lines.map((line) => line.dataset.module));
        return names.length ? names : null;
      });
      assert.deepEqual(modules, ['Main', 'Net', 'Disk']);
    }
  });

  await t.test('a markup payload from shared memory renders as text', async () => {
    const cell = page.locator('#rows td.text', { hasText: 'bold' });
    assert.equal(await cell.textContent(), MARKUP);
    assert.equal(await page.locator('#rows img, #rows b, #rows script').count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
  });

  const visibleTexts = async () => (await tableRows(page)).filter((row) => !row.marker).map((row) => row.cells[5]);
  const ourVisible = async () => (await tableRows(page))
    .filter((row) => [String(alpha.pid), String(beta.pid)].includes(row.cells[1])).map((row) => row.cells[5]);
  const filterTo = async (text) => {
    await page.fill('#filter', text);
    await sleep(400);
  };

  await t.test('the filter language applies to the records already received', async () => {
    const cases = [
      [`pid:${beta.pid}`, ['beta hello', MARKUP]],
      [`pid:${beta.pid} -bold`, ['beta hello']],
      [`level:warn pid:${alpha.pid}`, ['alpha disk nearly full']],
      [`module:main ~^alpha\\s`, ['alpha hello', 'alpha disk nearly full']],
      [`exe:tools_tests DISK`, ['alpha disk nearly full']],
      [`"nearly full"`, ['alpha disk nearly full']],
      [`-pid:${alpha.pid} pid:${alpha.pid}`, []],
    ];
    for (const [filter, expected] of cases) {
      await filterTo(filter);
      assert.deepEqual(await ourVisible(), expected, filter);
    }
    // Another host's records are left out by a pid filter, not just ours.
    await filterTo(`pid:${beta.pid}`);
    assert.deepEqual(await visibleTexts(), ['beta hello', MARKUP]);
    await filterTo('');
  });

  await t.test('clicking a source filters to it', async () => {
    await page.locator('#rows td.src', { hasText: String(beta.pid) }).first().click();
    assert.equal(await page.inputValue('#filter'), `pid:${beta.pid}`);
    await sleep(300);
    assert.deepEqual(await visibleTexts(), ['beta hello', MARKUP]);
    await filterTo('');
  });

  await t.test('highlights mark rows and leave the filter alone', async () => {
    await page.fill('#highlight', 'level:warn');
    await sleep(400);
    const rows = (await tableRows(page)).filter((row) => [String(alpha.pid), String(beta.pid)].includes(row.cells[1]));
    assert.equal(rows.length, 4);
    assert.deepEqual(rows.filter((row) => row.hl).map((row) => row.cells[5]), [MARKUP, 'alpha disk nearly full']);
  });

  await t.test('a level change from the page reaches the host', async () => {
    const net = page.locator(`section.host[data-pid="${alpha.pid}"] .module[data-module="Net"] select`);
    await net.selectOption('debug');
    await until('the level in the host', () => modulesOf(alpha.pid).Net.level === 'DEBUG');
    // Its DEBUG ticks now pass and arrive.
    await until('ticks', async () => (await visibleTexts()).some((text) => /^alpha tick \d+$/.test(text.split(': ').pop())));
    const disk = page.locator(`section.host[data-pid="${beta.pid}"] .module[data-module="Disk"] input[type=checkbox]`);
    await disk.uncheck();
    await until('Disk disabled', () => modulesOf(beta.pid).Disk.enabled === false);
    assert.match(consoleServer.output(), /audit \S+ write token from 127\.0\.0\.1:\d+: process \d+ \(\S+\) module Net level info -> debug/);
  });

  await t.test('Pause keeps the view still and counts what arrives meanwhile', async () => {
    await page.click('#pause');
    const still = await tableRows(page);
    await sleep(1000);
    assert.deepEqual(await tableRows(page), still);
    const pending = await page.textContent('#pending');
    assert.match(pending, /^[1-9]\d* new since pause$/);
    await page.click('#pause');
    await until('rows after resume', async () => (await tableRows(page)).length > still.length);
    assert.equal(await page.textContent('#pending'), '');
  });

  // For the screenshot: every tenth tick, the warnings highlighted.
  await filterTo('-~tick\\s\\d*[1-9]$');
  await page.fill('#highlight', 'level:warn');
  await sleep(500);
  await page.screenshot({ path: SCREENSHOT });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the read-only token disables the controls and changes nothing', async (t) => {
  if (skipWithoutBrowser(t)) return;
  const readOnly = await startConsole('--read-only');
  assert.ok(!readOnly.url.includes('write='));
  const page = await browser.newPage();
  await page.goto(`${readOnly.url}&pid=${alpha.pid},${beta.pid}`);
  await until('the panel', async () => (await page.locator(`section.host[data-pid="${alpha.pid}"] select`).count()) > 0);
  const controls = page.locator('#hosts select, #hosts input[type=checkbox]');
  const states = await controls.evaluateAll((nodes) => nodes.map((node) => node.disabled));
  // Per host: the select for all modules, and a select and a box for each.
  assert.deepEqual(states, new Array(14).fill(true));
  // Even a write the page's script sends by hand is refused.
  const status = await page.evaluate(async ([pid, token]) => (await fetch(`/api/processes/${pid}/modules/all`, {
    method: 'POST', body: '{"level":"fatal"}',
    headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json', 'X-TQLog-Request': '1' },
  })).status, [alpha.pid, readOnly.read]);
  assert.equal(status, 403);
  assert.equal(modulesOf(alpha.pid).Main.level, 'INFO');
  await page.close();
});

test('a page of another origin can neither read nor change anything', async (t) => {
  if (skipWithoutBrowser(t)) return;
  // The other site, on another port of the same machine.
  const other = createServer((request, response) => {
    response.setHeader('Content-Type', 'text/html');
    response.end('<!DOCTYPE html><title>other site</title><form id="f" method="POST" enctype="text/plain"></form>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  t.after(() => other.close());
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${other.address().port}/`);
  const target = `http://127.0.0.1:${consoleServer.port}`;
  const results = await page.evaluate(async ([target, pid, read, write]) => {
    const attempt = async (path, init) => {
      try {
        const response = await fetch(target + path, init);
        return 'read ' + response.status + ' ' + (await response.text()).slice(0, 40);
      } catch (error) {
        return 'blocked';
      }
    };
    const json = { 'Content-Type': 'application/json', 'X-TQLog-Request': '1' };
    return {
      // Even with the tokens, the browser lets this origin read no reply
      // and sends no write: the server grants no CORS.
      list: await attempt('/api/processes', { headers: { Authorization: 'Bearer ' + read } }),
      stream: await attempt('/api/stream', { headers: { Authorization: 'Bearer ' + read } }),
      write: await attempt(`/api/processes/${pid}/modules/all`, {
        method: 'POST', body: '{"level":"fatal"}', headers: { Authorization: 'Bearer ' + write, ...json } }),
      // A request a page may send without asking arrives without a token,
      // as text, and is refused; its reply is not even handed over opaque
      // (Cross-Origin-Resource-Policy).
      simple: await fetch(target + `/api/processes/${pid}/modules/all`, {
        method: 'POST', mode: 'no-cors', body: '{"level":"fatal"}', headers: { 'Content-Type': 'text/plain' } })
        .then((r) => r.type, () => 'blocked'),
    };
  }, [target, alpha.pid, consoleServer.read, consoleServer.write]);
  assert.deepEqual(results, { list: 'blocked', stream: 'blocked', write: 'blocked', simple: 'blocked' });
  // A form of the other site, posted to the console, changes nothing either.
  await page.evaluate(([action]) => {
    const form = document.getElementById('f');
    form.action = action;
    const field = document.createElement('input');
    field.name = '{"level":"fatal","x":"';
    field.value = '"}';
    form.append(field);
    form.submit();
  }, [target + `/api/processes/${alpha.pid}/modules/all`]);
  await page.waitForLoadState();
  await sleep(300);
  const levels = modulesOf(alpha.pid);
  assert.equal(levels.Main.level, 'INFO');
  assert.equal(levels.Disk.level, 'INFO');
  assert.doesNotMatch(consoleServer.output(), /module Main level info -> fatal/);
  await page.close();
});
