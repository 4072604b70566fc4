// What the page's tests share: the browsers they drive, the page's lines and downloads as a
// test reads them, the ways files reach the page, and the tally of failed checks.
import {spawnSync} from 'node:child_process';
import {existsSync, mkdirSync, readFileSync, readdirSync, rmSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

// Without its tools a test is skipped (CTest's SKIP_RETURN_CODE), saying why.
export const kSkipped = 77;

export async function puppeteerOrSkip() {
  const puppeteer = await import('puppeteer-core').then((m) => m.default, () => {
    console.log('skipped: puppeteer-core is not installed: run `npm ci` in tests/browser');
    process.exit(kSkipped);
  });
  if (!existsSync(chromium())) {
    console.log('skipped: Chromium is not installed (Debian\'s chromium), nor named by CHROMIUM');
    process.exit(kSkipped);
  }
  return puppeteer;
}

let failures = 0;

export function checkAll(condition, what) {
  if (!condition) {
    console.log(`FAIL: ${what}`);
    ++failures;
  }
}

// Each engine the page must work in, in turn: Chromium, and Firefox through WebDriver BiDi,
// skipped with a word where it is not installed. Then the tally, as the exit status.
export async function inEngines(inBrowser) {
  const engines = (process.env.KOVREL_ENGINES || 'chromium,firefox').split(',');
  if (engines.includes('chromium')) {
    await inBrowser('chromium');
  }
  if (!engines.includes('firefox')) {
    // left out on purpose
  } else if (firefox()) {
    await inBrowser('firefox');
  } else {
    console.log('Firefox ESR is not installed: the page was tested in Chromium only');
  }
  console.log(failures === 0 ? 'all cases agree' : `${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
}

function firstOnPath(variable, names) {
  for (const candidate of [process.env[variable], ...(process.env.PATH || '').split(':').flatMap(
           (dir) => names.map((n) => join(dir, n)))]) {
    if (candidate && existsSync(candidate)) {
      return candidate;
    }
  }
  return null;
}

export function firefox() {
  return firstOnPath('FIREFOX', ['firefox-esr', 'firefox']);
}

export function chromium() {
  return firstOnPath('CHROMIUM', ['chromium', 'chromium-browser', 'google-chrome']) ||
         '/usr/bin/chromium';
}

// The engine's browser, its profile in `workDir`; Firefox saves downloads into
// `firefoxDownloads` without asking.
export function launch(puppeteer, engine, workDir, firefoxDownloads) {
  const args = ['--no-first-run', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--disable-gpu', '--disable-quic', '--disable-default-apps'];
  // Chromium will not start as root with its sandbox; users are not root, so only here.
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  return puppeteer.launch(engine === 'chromium' ?
    {executablePath: chromium(), headless: true, args, userDataDir: join(workDir, 'profile')} :
    {browser: 'firefox', executablePath: firefox(), headless: true,
     userDataDir: join(workDir, 'profile'),
     extraPrefsFirefox: {
       'browser.download.folderList': 2,
       'browser.download.dir': firefoxDownloads,
       'browser.download.useDownloadDir': true,
       'browser.download.always_ask_before_handling_new_types': false,
       'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream,application/zip',
       'browser.download.manager.showWhenStarting': false,
     }});
}

// What the page asks for and complains of: no request may leave the page's own files, and
// the console must stay quiet.
export function watch(page, site) {
  const siteFolder = site.slice(0, site.lastIndexOf('/') + 1);
  const requests = [];
  const complaints = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') {
      complaints.push(message.text());
    }
  });
  page.on('pageerror', (error) => complaints.push(String(error)));
  return (check) => {
    // Firefox draws a closed part's triangle from a font of its own in a data: URL.
    const leaving = requests.filter((url) => !url.startsWith(siteFolder) &&
                                             !url.startsWith('blob:') && !url.startsWith('data:'));
    check(leaving.length === 0, `requests beyond the page's own files: ${leaving}`);
    check(complaints.length === 0, `the console: ${complaints.join(' | ')}`);
  };
}

// The ROM files of the command line's tests, made into `dir`.
export function makeRoms(dir) {
  const romTools = join(dirname(fileURLToPath(import.meta.url)), '..', 'roms');
  mkdirSync(dir, {recursive: true});
  if (spawnSync('bash', [join(romTools, 'make_roms.sh'), dir], {stdio: 'inherit'}).status !== 0) {
    console.log('FAIL: the ROM files could not be made');
    process.exit(1);
  }
  return romTools;
}

export function lines(text) {
  return text.split('\n').filter((line) => line !== '');
}

// The command line's standard output of a run with -d OUTDIR as the page says it: the page
// names the outputs as -d does, with no folder before them.
export function linesWithoutFolder(text, outDir = 'out') {
  return lines(text).slice(1).map((line) => line.replace(new RegExp(`^${outDir}/`), '')
      .replace(new RegExp(` in ${outDir}([;.])`), '$1'));
}

export function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function median(values) {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.floor(sorted.length / 2)];
}

// The lines as the command line's: a run of several keeps them, in order, in its closed log,
// after the lines it shows first (`head`).
export async function pageResult(page) {
  return page.evaluate(() => {
    const log = document.getElementById('log');
    const all = [...(log || document.getElementById('messages')).querySelectorAll('p')];
    const link = document.getElementById('download');
    return {
      out: all.filter((p) => !p.classList.contains('warning')).map((p) => p.textContent),
      err: all.filter((p) => p.classList.contains('warning')).map((p) => p.textContent),
      head: log ? [...document.querySelectorAll('#messages > p')].map((p) => p.textContent) : [],
      logOpen: log ? log.open : null,
      name: link ? link.getAttribute('download') : null,
    };
  });
}

// Where the browser offers a folder to save into, a run of several saves as one .zip instead.
export async function chooseZip(page) {
  if (await page.$eval('#savefield', (field) => !field.hidden)) {
    await page.click('#savezip');
  }
}

export function runDone(page) {
  return page.waitForFunction(() => {
    const shown = document.getElementById('messages');
    return shown.childElementCount > 0 && !shown.hasAttribute('aria-busy');
  });
}

// Files as they are handed to the page: [name, bytes] pairs, the bytes in base64, which the
// browsers' protocols carry far faster than arrays of numbers.
const inBase64 = (files) => files.map(([name, bytes]) => [name,
                                                          Buffer.from(bytes).toString('base64')]);

// Files dropped on the page without a folder among them: [name, bytes] pairs.
export async function dropFiles(page, files) {
  await page.evaluate((files) => {
    const dropped = new DataTransfer();
    for (const [name, text] of files) {
      dropped.items.add(new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))], name));
    }
    document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dropped, bubbles: true}));
  }, inBase64(files));
}

// Picks the folder `dir` (named `roms`) in the folder field. Firefox's WebDriver cannot give a
// folder to a field, so there its files are handed over as the browser's picker hands them:
// each with its path from the folder picked.
export async function pickFolder(page, engine, dir, tree) {
  if (engine === 'chromium') {
    await (await page.$('#folder')).uploadFile(dir);
    return;
  }
  await page.evaluate((files) => {
    const field = document.getElementById('folder');
    const picked = files.map(([path, text]) => {
      const file = new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))],
                            path.split('/').pop());
      Object.defineProperty(file, 'webkitRelativePath', {value: path});
      return file;
    });
    Object.defineProperty(field, 'files', {configurable: true, value: picked});
    field.dispatchEvent(new Event('change', {bubbles: true}));
  }, inBase64(tree));
}

// Drops a folder as a browser hands one over: `tree` is [path, bytes] pairs under `roms/`,
// and the data file beside it where its bytes are given.
export async function dropFolder(page, tree, datafileBytes = null) {
  await page.evaluate((files, datafileBytes) => {
    const entryOf = (path, children) => ({
      isFile: false, isDirectory: true, fullPath: '/' + path,
      createReader: () => {
        let read = false;
        return {readEntries: (done) => { done(read ? [] : children); read = true; }};
      },
    });
    const fileOf = (path, text) => {
      const file = new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))],
                            path.split('/').pop());
      return {isFile: true, isDirectory: false, fullPath: '/' + path, file: (done) => done(file)};
    };
    const build = (prefix) => {
      const names = [...new Set(files.filter(([path]) => path.startsWith(prefix + '/'))
          .map(([path]) => path.slice(prefix.length + 1).split('/')[0]))];
      return names.map((name) => {
        const path = `${prefix}/${name}`;
        const file = files.find(([p]) => p === path);
        return file ? fileOf(path, file[1]) : entryOf(path, build(path));
      });
    };
    const entries = [entryOf('roms', build('roms')),
                     ...(datafileBytes ? [fileOf('kovrel.bin', datafileBytes)] : [])];
    const event = new Event('drop', {bubbles: true, cancelable: true});
    Object.defineProperty(event, 'dataTransfer', {
      value: {items: entries.map((entry) => ({webkitGetAsEntry: () => entry})), files: []}});
    document.body.dispatchEvent(event);
  }, inBase64(tree), datafileBytes && datafileBytes.toString('base64'));
  await page.waitForFunction(() =>
    document.getElementById('rominfo').textContent.includes('folder') &&
    document.getElementById('datafileinfo').textContent !== '');
}

// Saves a link's target where the browser would for a user, and waits for the file: Chromium
// told by its DevTools session where to, Firefox into the one folder its preferences name.
export function downloader(check, firefoxDownloads) {
  async function inFirefox(page, dir, link) {
    rmSync(firefoxDownloads, {recursive: true, force: true});
    mkdirSync(firefoxDownloads, {recursive: true});
    await page.click(link);
    // The file appears under the name it chose, once its .part is gone.
    const kPoll = 25;  // ms
    for (let waited = 0; waited < 20000; waited += kPoll) {
      const files = readdirSync(firefoxDownloads);
      if (files.length === 1 && !files[0].endsWith('.part')) {
        const bytes = readFileSync(join(firefoxDownloads, files[0]));
        await new Promise((done) => setTimeout(done, 2 * kPoll));
        if (readFileSync(join(firefoxDownloads, files[0])).length === bytes.length) {
          mkdirSync(dir, {recursive: true});
          return {name: files[0], bytes};
        }
      }
      await new Promise((done) => setTimeout(done, kPoll));
    }
    check(false, 'the download completes');
    return null;
  }

  return async function download(page, session, dir, link = '#download') {
    mkdirSync(dir, {recursive: true});
    if (!session) {
      return inFirefox(page, dir, link);
    }
    await session.send('Browser.setDownloadBehavior',
                       {behavior: 'allow', downloadPath: dir, eventsEnabled: true});
    const finished = new Promise((done) => {
      const listener = (event) => {
        if (event.state !== 'inProgress') {
          session.off('Browser.downloadProgress', listener);
          done(event.state);
        }
      };
      session.on('Browser.downloadProgress', listener);
    });
    await page.click(link);
    check(await finished === 'completed', 'the download completes');
    const files = readdirSync(dir);
    return files.length === 1 ? {name: files[0], bytes: readFileSync(join(dir, files[0]))} : null;
  };
}

// A .zip's members by name, read back by other tools than the code that wrote it: null where
// Info-ZIP's `unzip -t` finds it damaged. The members are unpacked by 7-Zip, which takes a
// name flagged as UTF-8 as that, whatever system the .zip says wrote it (Info-ZIP reads such
// a name as the code page of MS-DOS).
export function unzipped(zipPath) {
  if (spawnSync('unzip', ['-tqq', zipPath]).status !== 0) {
    return null;
  }
  const dir = `${zipPath}.members`;
  rmSync(dir, {recursive: true, force: true});
  if (spawnSync('7z', ['x', `-o${dir}`, '-bd', '-y', zipPath]).status !== 0) {
    return null;
  }
  return new Map(readdirSync(dir).sort().map((name) => [name, readFileSync(join(dir, name))]));
}

// A stand-in for the folder a user picks to save into (the picker cannot be driven): it holds
// `old` already, where given, and runs out of room at its `fullAfter`th write, where given.
export async function standInFolder(page, old = null, fullAfter = 0) {
  await page.evaluate((old, full) => {
    window.saved = new Map(old ? [[old, new Blob(['an older file'])]] : []);
    let written = 0;
    const folder = {
      kind: 'directory', name: 'dols',
      async getFileHandle(name, options = {}) {
        if (!window.saved.has(name) && !options.create) {
          throw new DOMException('none', 'NotFoundError');
        }
        return {kind: 'file', name, createWritable: async () => {
          const parts = [];
          return {
            write: async (data) => {
              if (full && ++written >= full) {
                throw new DOMException('full', 'QuotaExceededError');
              }
              parts.push(data);
            },
            close: async () => { window.saved.set(name, new Blob(parts)); },
            abort: async () => {},
          };
        }};
      },
    };
    window.showDirectoryPicker = async () => folder;
  }, old, fullAfter);
}

// What the stand-in folder holds, by name.
export async function savedInFolder(page) {
  const saved = await page.evaluate(async () => Promise.all([...window.saved].map(
      async ([name, blob]) => [name, await new Promise((done) => {
        const reader = new FileReader();
        reader.onload = () => done(reader.result.slice(reader.result.indexOf(',') + 1));
        reader.readAsDataURL(blob);
      })])));
  return new Map(saved.map(([name, text]) => [name, Buffer.from(text, 'base64')]));
}
