// The page at a collection's scale, against the command line on the same folder: a folder of
// COUNT ROMs of 256 KiB to 1 MiB (plain, one in ten zipped, one in ten in a .7z) with a data
// file of realistic size, made by the page in headless Chromium (saved into a folder, and as
// one .zip) and in Firefox ESR (as one .zip). For each run: the time from the click to the
// end, that time over `kovrelinjector -r -d out roms`'s, the browser's peak memory (every
// process of it, sampled every 50 ms) over its idle state, the longest the page went without
// running a timer, and the zip's size.
//
//   node bench/page_scale.mjs SITE_INDEX NATIVE_TOOL MAKEWORKLOAD WORK_DIR [COUNT] [MODES]
//
// With KOVREL_VERIFY=1, each .zip is also saved as a user would save it and read back by
// `unzip -t`, `7z t` and Python's zipfile, every member compared with the command line's DOL.
//
// Each mode runs KOVREL_RUNS times (3 by default), each in a browser of its own, and the
// median is given: one run of a browser varies by a third from the next.
//
// MODES is a comma-separated choice of chromium-folder, chromium-zip and firefox-zip (all by
// default). Chromium cannot be made to answer its folder picker, so there the page is served
// from 127.0.0.1 and given the browser's own private folder (the origin's file system, the
// same writing path) in the picker's place; the .zip runs open the page as a local file, as
// users do. Puppeteer comes from tests/browser (npm ci there first).
import {spawnSync, execFileSync} from 'node:child_process';
import {createServer} from 'node:http';
import {createRequire} from 'node:module';
import {existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync} from 'node:fs';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', 'tests', 'browser', 'package.json'));
const puppeteer = (await import(pathToFileURL(require.resolve('puppeteer-core')).href)).default;

const [siteIndex, nativeTool, makeWorkload, workDir] = process.argv.slice(2, 6).map((p) => resolve(p));
const count = Number(process.argv[6] || 1000);
const modes = (process.argv[7] || 'chromium-folder,chromium-zip,firefox-zip').split(',');
const MiB = 1 << 20;

// The collection: kovrel.bin with the realistic chunks, and ROMs that compress as ROMs do.
const root = join(workDir, `collection-${count}`);
if (!existsSync(join(root, 'done'))) {
  rmSync(root, {recursive: true, force: true});
  mkdirSync(join(root, 'roms'), {recursive: true});
  execFileSync(makeWorkload, [root, String(3 * MiB / 2), String(64 << 10), String(512 << 10),
                              String(256 << 10)]);
  rmSync(join(root, 'game.md'));
  let state = 1988;
  const random = () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state;
  };
  const words = Array.from({length: 600}, () => random() & 0xFFFF);
  for (let i = 1; i <= count; ++i) {
    const size = (256 << 10) * (1 + (i % 4));
    const rom = Buffer.alloc(size);
    let at = 0x200;
    while (at < size) {
      const kind = random() % 10;
      const n = Math.min(size - at, 64 + random() % 1024);
      if (kind < 5) {
        for (let k = 0; k + 1 < n; k += 2) {
          rom.writeUInt16BE(words[Math.min(Math.floor(-Math.log(1 - (random() % 9973) / 9973) * 40),
                                           words.length - 1)], at + k);
        }
      } else if (kind < 8 && at > 4096) {
        rom.copy(rom, at, random() % (at - n), random() % (at - n) + n);
      }
      at += n;
    }
    rom.write('SEGA MEGA DRIVE ', 0x100, 'latin1');
    rom.write(`GAME ${i}`.padEnd(48), 0x150, 'latin1');
    const name = `Game ${String(i).padStart(5, '0')}`;
    const md = join(root, 'roms', `${name}.md`);
    writeFileSync(md, rom);
    if (i % 10 === 3) {
      execFileSync('zip', ['-qj', join(root, 'roms', `${name}.zip`), md]);
      rmSync(md);
    } else if (i % 10 === 7) {
      execFileSync('7z', ['a', '-bd', '-bso0', join(root, 'roms', `${name}.7z`), md]);
      rmSync(md);
    }
  }
  writeFileSync(join(root, 'done'), '');
}

// The command line's -r -d run of the folder, timed; each page run is paired with one just
// before it, since the machine's disk state moves both.
function runNative() {
  rmSync(join(root, 'out'), {recursive: true, force: true});
  const started = process.hrtime.bigint();
  spawnSync(nativeTool, ['-r', '-d', 'out', 'roms'], {cwd: root});
  return Number(process.hrtime.bigint() - started) / 1e6;
}
runNative();
console.log(`${count} ROMs; the command line's -r -d makes ${readdirSync(join(root, 'out')).length} DOLs`);

// Every process of the browser, as the kernel counts them.
function treeRss(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) {
      continue;
    }
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) || []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const walk = (p) => {
    try {
      const status = readFileSync(`/proc/${p}/status`, 'utf8');
      total += Number((/VmRSS:\s+(\d+)/.exec(status) || [0, 0])[1]) * 1024;
    } catch {
      return;
    }
    for (const child of children.get(p) || []) {
      walk(child);
    }
  };
  walk(pid);
  return total;
}

const server = createServer((request, response) => {
  response.setHeader('Content-Type', 'text/html');
  response.end(readFileSync(siteIndex));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));

const repeats = Number(process.env.KOVREL_RUNS || 3);
for (const mode of modes) {
  const runs = [];
  for (let run = 0; run < repeats; ++run) {
    runs.push(await runPage(mode, run === repeats - 1 && process.env.KOVREL_VERIFY));
  }
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`${mode}: the median of ${runs.length}: ${median(runs.map((r) => r.took)).toFixed(0)} ms, ` +
              `${median(runs.map((r) => r.took / r.native)).toFixed(2)}x the command line`);
}
server.close();

async function runPage(mode, verify) {
  const [engine, saving] = mode.split('-');
  const native = runNative();
  const profile = join(workDir, `profile-${mode}`);
  rmSync(profile, {recursive: true, force: true});
  const downloads = join(workDir, `downloads-${mode}`);
  rmSync(downloads, {recursive: true, force: true});
  mkdirSync(downloads, {recursive: true});
  const browser = await puppeteer.launch(engine === 'chromium' ?
    {executablePath: '/usr/bin/chromium', headless: true, userDataDir: profile,
     args: ['--no-first-run', '--no-sandbox', '--disable-background-networking']} :
    {browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true,
     userDataDir: profile,
     extraPrefsFirefox: {
       'browser.download.folderList': 2, 'browser.download.dir': downloads,
       'browser.download.useDownloadDir': true,
       'browser.download.always_ask_before_handling_new_types': false,
       'browser.helperApps.neverAsk.saveToDisk': 'application/zip',
     }});
  const pid = browser.process().pid;
  const page = await browser.newPage();
  page.setDefaultTimeout(0);
  await page.goto(saving === 'folder' ? `http://127.0.0.1:${server.address().port}/` :
                                        pathToFileURL(siteIndex).href);
  if (saving === 'folder') {
    await page.evaluate(async () => {
      const folder = await navigator.storage.getDirectory();
      for await (const name of folder.keys()) {
        await folder.removeEntry(name, {recursive: true});
      }
      window.showDirectoryPicker = async () => folder;
    });
  }
  await new Promise((done) => setTimeout(done, 2000));
  const idle = treeRss(pid);
  await (await page.$('#datafile')).uploadFile(join(root, 'kovrel.bin'));
  if (engine === 'chromium') {
    await (await page.$('#folder')).uploadFile(join(root, 'roms'));
  } else {
    // Firefox's automation cannot choose a folder: the files, chosen in a field of their own,
    // are dropped as the folder they are in.
    await page.evaluate(() => {
      const field = document.createElement('input');
      Object.assign(field, {type: 'file', multiple: true, id: 'benchfiles'});
      document.body.append(field);
    });
    const names = readdirSync(join(root, 'roms')).sort();
    await (await page.$('#benchfiles')).uploadFile(...names.map((n) => join(root, 'roms', n)));
    await page.evaluate(() => {
      const files = [...document.getElementById('benchfiles').files];
      const fileOf = (file) => ({isFile: true, isDirectory: false, fullPath: `/roms/${file.name}`,
                                 file: (done) => done(file)});
      const folder = {isFile: false, isDirectory: true, fullPath: '/roms', createReader: () => {
        let read = false;
        return {readEntries: (done) => { done(read ? [] : files.map(fileOf)); read = true; }};
      }};
      const event = new Event('drop', {bubbles: true, cancelable: true});
      Object.defineProperty(event, 'dataTransfer',
                            {value: {items: [{webkitGetAsEntry: () => folder}], files: []}});
      document.body.dispatchEvent(event);
    });
  }
  await page.waitForFunction(() => document.getElementById('rominfo').textContent.includes('folder'));
  await page.click(saving === 'folder' ? '#savefolder' : '#savezip').catch(() => {});
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, treeRss(pid)); }, 50);
  await page.evaluate(() => {
    window.longest = 0;
    let last = performance.now();
    window.beat = setInterval(() => {
      const now = performance.now();
      window.longest = Math.max(window.longest, now - last);
      last = now;
    }, 10);
  });
  const started = process.hrtime.bigint();
  await page.click('#create');
  await page.waitForFunction(() => document.getElementById('messages').childElementCount > 0 &&
                                   !document.getElementById('messages').hasAttribute('aria-busy'),
                             {polling: 50});
  const took = Number(process.hrtime.bigint() - started) / 1e6;
  clearInterval(sampler);
  const shown = await page.evaluate(() => ({
    head: [...document.querySelectorAll('#messages > p')].map((p) => p.textContent),
    link: document.querySelector('#result a')?.textContent || '',
    longest: window.longest,
  }));
  const zipSize = /\(([\d,]+) bytes\)/.exec(shown.link)?.[1] || '-';
  console.log(`${mode}: ${took.toFixed(0)} ms (${(took / native).toFixed(2)}x the command line's ` +
              `${native.toFixed(0)} ms), ` +
              `peak ${(peak / MiB).toFixed(0)} MiB, idle ${(idle / MiB).toFixed(0)} MiB ` +
              `(+${((peak - idle) / MiB).toFixed(0)} MiB), longest without a timer ` +
              `${shown.longest.toFixed(0)} ms, zip ${zipSize} bytes; ${shown.head[0]}`);
  if (verify && saving === 'zip') {
    if (engine === 'chromium') {
      const session = await browser.target().createCDPSession();
      await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
    }
    await page.click('#download-all');
    const saved = join(downloads, 'kovrel-dols.zip');
    for (let last = -1; ;) {
      await new Promise((done) => setTimeout(done, 2000));
      const files = readdirSync(downloads);
      const size = existsSync(saved) ? statSync(saved).size : -1;
      if (files.length === 1 && size === last && size > 0) {
        break;
      }
      last = size;
    }
    const tested = [['unzip', ['-tqq', saved]], ['7z', ['t', '-bd', '-bso0', saved]],
                    ['python3', ['-c', `
import sys, zipfile, pathlib
out = pathlib.Path(sys.argv[2])
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    assert sorted(names) == sorted(p.name for p in out.iterdir()), 'members'
    for name in names:
        with z.open(name) as m, open(out / name, 'rb') as f:
            while True:
                a, b = m.read(1 << 20), f.read(1 << 20)
                assert a == b, name
                if not a:
                    break
print(len(names), 'members exact')`, saved, join(root, 'out')]]];
    for (const [tool, args] of tested) {
      const run = spawnSync(tool, args, {maxBuffer: 1 << 26});
      console.log(`  ${tool}: exit ${run.status} ${run.stdout.toString().trim().slice(-80)}` +
                  `${run.stderr.toString().trim().slice(-200)}`);
    }
    rmSync(downloads, {recursive: true, force: true});
  }
  await browser.close();
  return {took, native};
}
