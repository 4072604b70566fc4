// The web page in a real Chromium, from the disk, against the command line: for each case
// the page must print the same lines and offer the same bytes under the same name as the
// native tool writes, or no download at all where the tool fails; no request may leave the
// page. Also saves a screenshot and times the page against the tool.
//
// node page_test.mjs SITE_INDEX NATIVE_TOOL SAMPLE_DIR WORK_DIR
import {spawnSync} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import {existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync}
  from 'node:fs';
import {dirname, join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';
import zlib from 'node:zlib';

import {checkAll, chooseZip, downloader, dropFiles, dropFolder, inEngines, launch, lines,
        linesWithoutFolder, makeRoms, median, pageResult, puppeteerOrSkip, runDone, same,
        savedInFolder, standInFolder, watch} from './pagekit.mjs';
import {chunk, header, png} from './png.mjs';

const puppeteer = await puppeteerOrSkip();
const [siteIndex, nativeTool, sampleDir, testDir] = process.argv.slice(2).map((p) => resolve(p));
const check = (condition, what) => checkAll(condition, what);
const kArea = 0x400000;

// A data file of three chunks of these sizes, cut `short` bytes before its end.
function datafile(c0, c1, c2, short = 0) {
  const header = Buffer.alloc(16);
  [c0, c1, c2].forEach((c, i) => header.writeUInt32BE(c, 4 * i));
  header.set([1, 2, 0, 5], 12);
  const whole = Buffer.concat([header, randomBytes(c0 + c1 + c2)]);
  return whole.subarray(0, whole.length - short);
}

const sample = readFileSync(join(sampleDir, 'kovrel.bin'));
const cases = [
  {what: 'the sample', datafile: sample, rom: readFileSync(join(sampleDir, 'game.md')),
   romName: 'game.md', name: 'game.dol'},
  {what: 'a ROM larger than 4 MiB', datafile: datafile(4096, 48, 100),
   rom: randomBytes(kArea + 12345), romName: 'big.bin', name: 'big.dol'},
  {what: 'a ROM of exactly 4 MiB', datafile: datafile(4096, 48, 100), rom: randomBytes(kArea),
   romName: 'full.md', name: 'full.dol'},
  {what: 'an empty ROM', datafile: datafile(4096, 48, 100), rom: Buffer.alloc(0),
   romName: 'empty.md', name: 'empty.dol'},
  {what: 'a data file short in chunk 0', datafile: datafile(4096, 48, 100, 200),
   rom: randomBytes(1000), romName: 'a.md', name: 'a.dol'},
  {what: 'a data file short in chunk 2', datafile: datafile(4096, 48, 100, 1),
   rom: randomBytes(1000), romName: 'a.md', name: 'a.dol'},
  {what: 'a name of 64 bytes', datafile: sample, rom: randomBytes(1000), romName: 'a.md',
   name: 'n'.repeat(60) + '.dol'},
  {what: 'a non-ASCII name', datafile: sample, rom: randomBytes(1000),
   romName: 'ソニック ザ ヘッジホッグ.md', name: 'ソニック_Ёжик_é.dol'},
  // No name typed: the page's own, made from a ROM name too long to keep whole.
  {what: 'the name made from the ROM', datafile: sample, rom: randomBytes(1000),
   romName: 'ソニック ザ ヘッジホッグ 2 (Japan, Korea) [!] Mega Drive.md'},
  {what: 'two words', datafile: sample, rom: randomBytes(1000), romName: 'a.md',
   name: 'first.dol second.dol'},
  {what: 'no name', datafile: sample, rom: randomBytes(1000), romName: 'a.md', name: ''},
];
// What only the page can meet: files not chosen, or chosen and then unreadable.
const pageOnly = [
  {what: 'nothing chosen', lines: ['Choose the data file kovrel.bin first.']},
  {what: 'no ROM', datafile: true, lines: ['Choose a Genesis/Mega Drive ROM file.']},
  {what: 'an unreadable data file', datafile: true, rom: true, failing: '#datafile',
   lines: ['The data file kovrel.bin could not be read. (I/O error)']},
  {what: 'an unreadable ROM', datafile: true, rom: true, failing: '#rom',
   lines: ['The ROM file game.md could not be read. (I/O error)']},
  // A download is one file: the command line would write into the folder a.
  {what: 'a name with a folder', datafile: true, rom: true, name: 'a/b.dol',
   lines: ['The name a/b.dol holds a folder; the page saves one file where the browser keeps ' +
           'downloads, so give a file name alone.']},
];
// The ROM files users have, from the same table as the command line's tests: each must give
// the same lines and bytes as the tool.
const romsDir = join(testDir, 'roms');
const romTools = makeRoms(romsDir);
const plainRom = readFileSync(join(romsDir, 'plain.md'));
for (const line of readFileSync(join(romTools, 'cases.txt'), 'utf8').split('\n')) {
  const [file, outcome, said, image] = line.split('\t');
  if (file && !file.startsWith('#')) {
    cases.push({what: file, datafile: sample, rom: readFileSync(join(romsDir, file)),
                romName: file, name: 'out.dol', outcome, said,
                image: image && readFileSync(join(romsDir, image))});
  }
}
// Disc images, in each region the page offers: the same bytes as the tool's with --region.
cases.push(
    {what: 'the sample as a disc image', datafile: sample, rom: readFileSync(join(sampleDir, 'game.md')),
     romName: 'game.md', name: 'game.iso'},
    {what: 'an SMD dump in a ZIP as a PAL disc image', datafile: sample,
     rom: readFileSync(join(romsDir, 'smd.zip')), romName: 'smd.zip', name: 'Game.GCM',
     region: 'europe', outcome: 'ok'},
    {what: 'a ROM without a header as a Japanese disc image', datafile: sample,
     rom: randomBytes(1000), romName: 'ソニック (Japan).md', name: 'sonic.iso', region: 'japan'},
    {what: 'a wrong checksum mended', datafile: sample, rom: readFileSync(join(romsDir, 'badsum.md')),
     romName: 'badsum.md', name: 'fixed.dol', fixChecksum: true, outcome: 'ok',
     image: readFileSync(join(romsDir, 'badsum.md'))});  // shown before the box is ticked
// The patch table's cases of one ROM and one patch given with -p: the patch goes into the
// ROM's patch field. (A missing patch cannot be chosen on a page.)
for (const line of readFileSync(join(romTools, 'patches.txt'), 'utf8').split('\n')) {
  const [args, outcome, said, image] = line.split('\t');
  const words = (args || '').split(' ');
  if (words.length === 3 && words[0] === '-p' && existsSync(join(romsDir, words[1]))) {
    const [, patchName, romName] = words;
    cases.push({what: args, datafile: sample, rom: readFileSync(join(romsDir, romName)), romName,
                patch: readFileSync(join(romsDir, patchName)), patchName, name: 'out.dol',
                outcome, said, image: image && readFileSync(join(romsDir, image))});
  }
}
// Box art on a disc's banner, as --banner draws it: PNGs of several kinds drawn, and files it
// refuses, each said in the tool's line and the banner left the name's alone; a DOL has no
// banner, so its picture changes nothing and is not spoken of.
const box = png({width: 60, height: 84, depth: 8, colourType: 6,
                 pixel: (x, y) => [x * 4, y * 3, 255 - x * 2, x < 2 ? 0 : 255]});
const pictures = {
  box,
  palette: png({width: 37, height: 41, depth: 2, colourType: 3,
                palette: [200, 30, 30, 20, 160, 40, 30, 40, 220, 250, 240, 10],
                trns: [0, 128, 255], pixel: (x, y) => [(x + 2 * y) % 4]}),
  grey16: png({width: 33, height: 47, depth: 16, colourType: 0, interlaced: true,
               pixel: (x, y) => [(x * 1987 + y * 1301) & 0xffff]}),
  greyAlpha: png({width: 150, height: 40, depth: 8, colourType: 4,
                  pixel: (x, y) => [(x + y) & 0xff, y < 4 ? 0 : 255 - y]}),
};
// What each said: the line names the picture as it was given.
const drawnLine = (name) => `Note: the disc's banner shows the picture ${name}.`;
const refusedLine = (name, why) => `Warning: the picture ${name} can not be used: ${why}. ` +
                                   'The disc\'s banner shows the game\'s name alone.';
const withCrc = Buffer.from(box);
withCrc[box.length - 20] ^= 0x40;  // a byte of the image data, in the chunk its CRC covers
const art = [
  {what: 'box art on a disc', picture: box, said: drawnLine('box.png')},
  {what: 'a 2-bit palette with tRNS', picture: pictures.palette, said: drawnLine('box.png')},
  {what: '16-bit grey interlaced', picture: pictures.grey16, said: drawnLine('box.png')},
  {what: 'grey with alpha, wide', picture: pictures.greyAlpha, said: drawnLine('box.png')},
  {what: 'a JPEG named .png',
   picture: Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16]), Buffer.from('JFIF\0'),
                           randomBytes(200)]),
   said: refusedLine('box.png', 'it is a JPEG picture; convert it to PNG first')},
  {what: 'a cut PNG', picture: box.subarray(0, box.length - 40),
   said: refusedLine('box.png', 'the PNG is cut short')},
  {what: 'a PNG with a bad CRC', picture: withCrc,
   said: refusedLine('box.png', 'the PNG is damaged (a checksum does not match)')},
  {what: 'a header of 10,000 x 10,000',
   picture: Buffer.concat([box.subarray(0, 8), header(10000, 10000, 8, 6),
                           chunk('IDAT', zlib.deflateSync(Buffer.alloc(100))),
                           chunk('IEND', Buffer.alloc(0))]),
   said: refusedLine('box.png', 'the PNG\'s picture is 10000 x 10000, larger than 4096 x 4096')},
  {what: 'a DOL with a picture', picture: box, name: 'game.dol'},
];
for (const c of art) {
  cases.push({datafile: sample, rom: readFileSync(join(sampleDir, 'game.md')),
              romName: 'Game (USA).md', name: 'game.iso', pictureName: 'box.png', ...c,
              what: `${c.what} (picture)`});
}
const kReadLimit = (64 << 20) + 1;
const timed = {what: 'timing', datafile: datafile(1 << 20, 48, 1 << 20),
               rom: randomBytes(3 << 20), romName: 'timed.md', name: 'timed.dol'};

// The tool in a folder of its own: its lines after the prompt, the name it took (the first
// word), and the image if any.
function runNative(c, dir) {
  mkdirSync(dir, {recursive: true});
  writeFileSync(join(dir, 'kovrel.bin'), c.datafile);
  writeFileSync(join(dir, c.romName), c.rom);
  if (c.patch) {
    writeFileSync(join(dir, c.patchName), c.patch);
  }
  if (c.picture) {
    writeFileSync(join(dir, c.pictureName), c.picture);
  }
  const started = process.hrtime.bigint();
  // A picture is given as --banner with the output named, as a user gives the pair.
  const args = [...(c.region ? ['--region', c.region] : []),
                ...(c.fixChecksum ? ['--fix-checksum'] : []),
                ...(c.patch ? ['--patch', c.patchName] : []),
                ...(c.picture ? ['--banner', c.pictureName, '-o', c.name] : []), c.romName];
  const run = spawnSync(nativeTool, args, {cwd: dir, input: c.name + '\n'});
  const took = Number(process.hrtime.bigint() - started) / 1e6;
  const out = lines(run.stdout.toString('utf8'));
  const prompt = out.findIndex((line) => line.startsWith('Enter a filename'));
  const name = c.name.split(' ')[0];
  const image = run.status === 0 ? readFileSync(join(dir, name)) : null;
  // After the prompt, or after the banner for what is refused before it.
  return {out: out.slice(prompt >= 0 ? prompt + 1 : 1), err: lines(run.stderr.toString('utf8')), name, image, took};
}

// The tool over several ROMs in one folder, as -d OUT names them: its lines as the page says
// them, and each output it made by name.
function runNativeSeveral(roms, disc, dir) {
  mkdirSync(dir, {recursive: true});
  writeFileSync(join(dir, 'kovrel.bin'), sample);
  for (const [name, bytes] of roms) {
    writeFileSync(join(dir, name), bytes);
  }
  const run = spawnSync(nativeTool, [...(disc ? ['--disc'] : []), '-d', 'out',
                                     ...roms.map(([name]) => name)], {cwd: dir});
  const images = new Map(readdirSync(join(dir, 'out')).sort()
                             .map((name) => [name, readFileSync(join(dir, 'out', name))]));
  return {out: linesWithoutFolder(run.stdout.toString('utf8')),
          err: lines(run.stderr.toString('utf8')), images};
}

// The hints in sight whose controls are not: each hint is shown only beside what it tells of.
function hintsWithoutControls(page) {
  return page.evaluate(() => {
    const shown = (e) => e.getClientRects().length > 0;
    return [...document.querySelectorAll('.hint')].filter((hint) => {
      const controls = [...document.querySelectorAll(`[aria-describedby~="${hint.id}"]`)];
      return shown(hint) && controls.length > 0 && !controls.some(shown);
    }).map((hint) => hint.id);
  });
}

// The plan's list, opened: each ROM and what it makes.
async function planned(page) {
  await page.waitForSelector('#plan');
  await page.$eval('#plan', (details) => { details.open = true; });
  await page.waitForFunction(() => document.querySelector('#plan li'));
  return page.$$eval('#plan li', (all) => all.map((li) => li.textContent));
}

// Chooses the case's files, each through its field, and types the name. Where `failing`
// names a field, reading that field's file fails as a vanished or locked file's would.
async function choose(page, dir, c, failing = null) {
  mkdirSync(dir, {recursive: true});
  const files = [['#datafile', 'kovrel.bin', c.datafile], ['#rom', c.romName, c.rom]];
  for (const [field, name, bytes] of files.filter(([, , bytes]) => bytes)) {
    writeFileSync(join(dir, name), bytes);
    await page.evaluate((fails) => { window.failReads = fails; }, field === failing);
    await (await page.$(field)).uploadFile(join(dir, name));
    await page.waitForFunction((info) => document.getElementById(info).textContent !== '', {},
                               field.slice(1) + 'info');
  }
  if (c.patch) {
    // The ROM is described again as patched, and the output takes the patch's name.
    const before = await page.$eval('#rominfo', (p) => p.textContent);
    writeFileSync(join(dir, c.patchName), c.patch);
    await (await page.$('#patch')).uploadFile(join(dir, c.patchName));
    // A patch the ROM has already had leaves it as it was.
    const unchanged = (c.said || '').includes('was already applied');
    await page.waitForFunction((old, same) => document.getElementById('patchinfo').textContent !== '' &&
                                        (same || document.getElementById('rominfo').textContent !== old),
                               {}, before, unchanged);
    const named = await page.$eval('#name', (field) => field.value);
    checkAll(named === c.patchName.slice(0, c.patchName.lastIndexOf('.')) + '.dol',
             `${c.what}: named ${named} after the patch`);
  }
  if (c.picture) {
    writeFileSync(join(dir, c.pictureName), c.picture);
    await page.evaluate((fails) => { window.failReads = fails; }, failing === '#picture');
    await (await page.$('#picture')).uploadFile(join(dir, c.pictureName));
    await page.waitForFunction(() => document.getElementById('pictureinfo').textContent !== '');
    await page.evaluate(() => { window.failReads = false; });
  }
  if (c.name !== undefined) {
    await page.$eval('#name', (field, name) => { field.value = name; }, c.name);
  }
  await page.select('#region', c.region || 'usa');
  await page.$eval('#fixchecksum', (box, on) => { box.checked = on; }, Boolean(c.fixChecksum));
}

// Clicks create and waits for the result: the time it took, in the page's own clock.
function create(page) {
  return page.evaluate(() => new Promise((done) => {
    const messages = document.getElementById('messages');
    const started = performance.now();
    // The link, when there is one, is added in the same task as the lines.
    const seen = new MutationObserver(() => {
      if (messages.childElementCount > 0) {
        seen.disconnect();
        done(performance.now() - started);
      }
    });
    seen.observe(messages, {childList: true});
    document.getElementById('create').click();
  }));
}


// A stand-in for the browser's storage refusing, as Chromium's does once it cannot spill to
// disk: every blob made of new bytes past `limit` fails on each read; with `once`, only the
// first of them.
async function refuseStorage(page, limit, once = false) {
  await page.evaluate((limit, once) => {
    const Real = window.Blob;
    const refused = new WeakSet();
    let held = 0;
    let refusedOne = false;
    window.Blob = class extends Real {
      constructor(parts = [], options = undefined) {
        super(parts, options);
        held += parts.reduce((sum, part) => sum + (part instanceof Real ? 0 :
                                                   part.byteLength ?? part.length), 0);
        if (held > limit && !(once && refusedOne)) {
          refused.add(this);
          refusedOne = true;
        }
      }
    };
    const fail = () => Promise.reject(new DOMException('refused', 'NotReadableError'));
    const {arrayBuffer, slice, stream} = Real.prototype;
    Object.assign(Real.prototype, {
      arrayBuffer() { return refused.has(this) ? fail() : arrayBuffer.call(this); },
      slice(...range) {
        const part = slice.apply(this, range);
        if (refused.has(this)) {
          refused.add(part);
        }
        return part;
      },
      stream() {
        return refused.has(this) ? new ReadableStream({pull: (c) => c.error(
            new DOMException('refused', 'NotReadableError'))}) : stream.call(this);
      },
    });
  }, limit, once);
}

// The whole site, as a host would serve it.
const siteFiles = readdirSync(dirname(siteIndex)).map((name) => join(dirname(siteIndex), name));
const siteBytes = siteFiles.reduce((sum, path) => sum + statSync(path).size, 0);
check(siteBytes < 416 * 1024, `the site is ${siteBytes} bytes`);

rmSync(join(testDir, 'chromium'), {recursive: true, force: true});
rmSync(join(testDir, 'summary.txt'), {force: true});
const firefoxDownloads = join(testDir, 'firefox-downloads');
rmSync(join(testDir, 'firefox'), {recursive: true, force: true});
const download = downloader(check, firefoxDownloads);
// Every case in each engine the page must work in: Chromium, and Firefox through WebDriver
// BiDi. Firefox is skipped, with a word, where it is not installed.
async function inBrowser(engine) {
const workDir = join(testDir, engine);
mkdirSync(workDir, {recursive: true});
const browser = await launch(puppeteer, engine, workDir, firefoxDownloads);
const check = (condition, what) => checkAll(condition, `${engine}: ${what}`);
try {
  const page = await browser.newPage();
  await page.setViewport({width: 720, height: 900});
  const session = engine === 'chromium' ? await browser.target().createCDPSession() : null;
  const site = pathToFileURL(siteIndex).href;
  const watched = watch(page, site);
  // Every read the page makes, by size: the ROM must never be read past the area and a byte.
  await page.evaluateOnNewDocument(() => {
    window.readSizes = [];
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      window.readSizes.push(this.size);
      return window.failReads ? Promise.reject(new DOMException('gone', 'NotReadableError')) :
                                read.call(this);
    };
  });

  for (const [i, original] of cases.entries()) {
    const c = {...original};  // each engine makes its own default name
    if (process.env.KOVREL_DEBUG) console.log(c.what);
    const dir = join(workDir, `case-${i}`);
    await page.goto(site);
    await choose(page, join(dir, 'inputs'), c);
    if (c.name === undefined) {
      c.name = await page.$eval('#name', (field) => field.value);
      check(/^\S+\.dol$/u.test(c.name) && Buffer.byteLength(c.name) <= 63 &&
            Buffer.byteLength(c.name) > 58, `${c.what}: "${c.name}"`);
    }
    const native = runNative(c, join(dir, 'native'));
    await create(page);
    const shown = await pageResult(page);
    check(same(shown.out, native.out),
          `${c.what}: lines ${JSON.stringify(shown.out)} vs ${JSON.stringify(native.out)}`);
    check(same(shown.err, native.err),
          `${c.what}: warnings ${JSON.stringify(shown.err)} vs ${JSON.stringify(native.err)}`);
    if (native.image === null) {
      check(shown.name === null, `${c.what}: no download where the tool fails`);
    } else {
      const saved = shown.name === null ? null : await download(page, session, join(dir, 'saved'));
      check(saved !== null, `${c.what}: one file downloaded`);
      if (saved) {
        check(saved.name === native.name, `${c.what}: saved as ${saved.name}`);
        check(saved.bytes.equals(native.image), `${c.what}: the same bytes as the tool's`);
      }
    }
    if (c.picture) {
      // Drawn, or refused and said, as the tool does: against the same disc without it.
      const plain = runNative({...c, picture: null}, join(dir, 'no-picture'));
      const said = native.err.filter((line) => line.includes('the picture'));
      check(same(said, c.said ? [c.said] : []), `${c.what}: the tool said ${JSON.stringify(said)}`);
      check(native.image !== null && plain.image !== null &&
            native.image.equals(plain.image) === !c.said?.startsWith('Note:'),
            `${c.what}: the banner ${c.said?.startsWith('Note:') ? 'drawn' : 'left the name\'s'}`);
    }
    const reads = await page.evaluate(() => window.readSizes);
    check(reads.every((size) => size <= kReadLimit || size === c.datafile.length),
          `${c.what}: reads of ${reads}`);
    // The figures are the plain ROM's; a file refused says why as soon as it is chosen.
    const info = await page.$eval('#rominfo', (p) => p.textContent);
    if (c.outcome === 'refused') {
      check(info === c.said, `${c.what}: ROM shown as "${info}"`);
    } else if (c.outcome !== 'failed') {
      // A patched ROM is shown as patched.
      const plain = c.outcome === 'ok' ? c.image || plainRom : c.rom;
      const crc = zlib.crc32(plain.subarray(0, kArea)).toString(16).toUpperCase().padStart(8, '0');
      check(info.includes(`Size ${plain.length.toLocaleString('en')} bytes`) && info.includes(crc),
            `${c.what}: ROM shown as "${info}"`);
      // Only a real header has a title: the overseas one, else the domestic one, where all of
      // its field is printable ASCII (or NUL), runs of spaces made one.
      const printable = (at) => [...plain.subarray(at, at + 48)].every(
          (b) => b === 0 || (b >= 0x20 && b < 0x7f));
      const field = (at) => (printable(at) ? plain.subarray(at, at + 48).toString('latin1')
          .replace(/\0/g, ' ').replace(/ +/g, ' ').trim() : '');
      const real = plain.subarray(0x100, 0x110).toString('latin1').includes('SEGA');
      const title = real ? field(0x150) || field(0x120) : '';
      check(c.outcome !== 'ok' || (title ? info.endsWith(`; title ${title}`) : !info.includes('title')),
            `${c.what}: title shown in "${info}"`);
    }
  }

  for (const [i, c] of pageOnly.entries()) {
    const dir = join(workDir, `page-only-${i}`);
    await page.goto(site);
    await choose(page, dir, {datafile: c.datafile && sample,
                             rom: c.rom && readFileSync(join(sampleDir, 'game.md')),
                             romName: 'game.md', name: c.name}, c.failing);
    await create(page);
    const shown = await pageResult(page);
    check(same(shown.out, c.lines), `${c.what}: lines ${JSON.stringify(shown.out)}`);
    check(shown.name === null, `${c.what}: no download`);
  }

  // A picture the browser could not read: said as the tool says an unreadable one, and the disc
  // made with the name's banner, the tool's bytes without the picture.
  {
    const dir = join(workDir, 'unreadable-picture');
    const c = {datafile: sample, rom: readFileSync(join(sampleDir, 'game.md')),
               romName: 'Game (USA).md', name: 'game.iso', picture: box, pictureName: 'box.png'};
    await page.goto(site);
    await choose(page, join(dir, 'inputs'), c, '#picture');
    await create(page);
    const shown = await pageResult(page);
    const native = runNative({...c, picture: null}, join(dir, 'native'));
    const unread = refusedLine('box.png', 'it could not be read (I/O error)');
    check(same(shown.err, [unread, ...native.err]),
          `an unreadable picture: warnings ${JSON.stringify(shown.err)}`);
    const saved = shown.name === null ? null : await download(page, session, join(dir, 'saved'));
    check(saved?.bytes.equals(native.image), 'an unreadable picture: the disc with the name alone');
  }

  // Both files dropped on the page at once: each finds its field.
  const game = readFileSync(join(sampleDir, 'game.md'));
  await page.goto(site);
  await dropFiles(page, [['dropped game.md', game], ['kovrel.bin', sample]]);
  await page.waitForFunction(() => document.getElementById('rominfo').textContent !== '' &&
                                   document.getElementById('datafileinfo').textContent !== '');
  check(await page.$eval('#name', (field) => field.value) === 'dropped_game.dol',
        'a dropped ROM names the output');
  // And made with the keyboard alone: Enter in the name field.
  await page.focus('#name');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#download');
  const once = await pageResult(page);
  check(once.name === 'dropped_game.dol', 'dropped files make an image');
  // Asked twice before the first run could start, as a double click during a slow read
  // does: one answer, one link.
  await page.evaluate(() => {
    const form = document.getElementById('form');
    form.requestSubmit();
    form.requestSubmit();
  });
  await page.waitForSelector('#download');
  const links = await page.$$eval('#result a', (all) => all.length);
  check(same(await pageResult(page), once) && links === 1, 'a double create answers once');
  // Several ROMs dropped with the data file: the data file finds its field, whatever its
  // case, and the ROMs are planned as the command line's arguments are, with no name fields.
  await dropFiles(page, [['one.md', game], ['KOVREL.BIN', sample], ['two.md', game]]);
  check(same(await planned(page), ['one.md \u2192 one.dol', 'two.md \u2192 two.dol']) &&
        await page.$$eval('#names input[type=text]', (all) => all.length === 0),
        'dropped ROMs are planned, named as -d names them');
  // The data file dropped alone goes to its field, and the ROMs stay as they were.
  await dropFiles(page, [['kovrel.bin', sample]]);
  await page.waitForFunction(() => document.getElementById('datafileinfo').textContent !== '');
  check(same(await planned(page), ['one.md \u2192 one.dol', 'two.md \u2192 two.dol']),
        'the data file dropped alone leaves the ROMs chosen');

  // Three ROMs chosen at once, named as -d names them (two alike, made different), as DOLs
  // and then as disc images: the lines and each output as the tool's, and the one .zip's
  // members the same outputs.
  let severalTook = 0;
  const trio = [['game.md', game],
                ['game.zip', readFileSync(join(romsDir, 'game.zip'))],
                ['Game (Japan).smd', readFileSync(join(romsDir, 'game.smd'))]];
  for (const [run, [what, disc]] of [['DOLs', false], ['disc images', true]].entries()) {
    const dir = join(workDir, `three-${run}`);
    mkdirSync(join(dir, 'inputs'), {recursive: true});
    await page.goto(site);
    await choose(page, join(dir, 'inputs'), {datafile: sample});
    for (const [name, bytes] of trio) {
      writeFileSync(join(dir, 'inputs', name), bytes);
    }
    await (await page.$('#rom')).uploadFile(...trio.map(([name]) => join(dir, 'inputs', name)));
    if (disc) {
      await planned(page);
      await page.click('#disc');
      await page.waitForFunction(() => document.getElementById('create').textContent ===
                                       'Create 3 disc images');
    }
    const ending = disc ? '.iso' : '.dol';
    const names = (await planned(page)).map((item) => item.split(' \u2192 ')[1]);
    check(same(names, ['game', 'game (2)', 'Game (Japan)'].map((stem) => stem + ending)),
          `three ROMs, ${what}: named ${names}`);
    check(same(await hintsWithoutControls(page), []),
          `three ROMs, ${what}: hints shown for no control: ${await hintsWithoutControls(page)}`);
    const said = await page.$$eval('#savelabel, #create', (all) => all.map((e) => e.textContent));
    check(same(said, [`Save the ${what}`, `Create 3 ${what}`]),
          `three ROMs, ${what}: the save field and the button say ${said}`);
    const native = runNativeSeveral(trio, disc, join(dir, 'native'));
    await chooseZip(page);
    const clicked = process.hrtime.bigint();
    await page.click('#create');
    await runDone(page);
    if (!disc) {
      severalTook = Number(process.hrtime.bigint() - clicked) / 1e6;
    }
    const shown = await pageResult(page);
    check(same(shown.out, native.out),
          `three ROMs, ${what}: lines ${JSON.stringify(shown.out)} vs ${JSON.stringify(native.out)}`);
    check(same(shown.err, native.err), `three ROMs, ${what}: warnings ${JSON.stringify(shown.err)}`);
    if (!disc) {
      await page.screenshot({path: join(workDir, 'several.png'), fullPage: true});
    }
    check(shown.logOpen === false, `three ROMs, ${what}: the lines are closed away`);
    const links = await page.$$eval('#result a', (all) => all.map((a) => a.id));
    const made = [...native.images.keys()];
    check(same(links, ['download-all']), `three ROMs, ${what}: links ${links}`);
    const zip = await download(page, session, join(dir, 'saved-all'), '#download-all');
    check(zip?.name === (disc ? 'kovrel-discs.zip' : 'kovrel-dols.zip'),
          `three ROMs, ${what}: the .zip saved as ${zip?.name}`);
    if (zip) {
      // Read back by Info-ZIP, not by the library that wrote it.
      const zipPath = join(dir, 'all.zip');
      writeFileSync(zipPath, zip.bytes);
      const tested = spawnSync('unzip', ['-tq', zipPath]);
      check(tested.status === 0, `three ROMs, ${what}: unzip -t: ${tested.stdout}`);
      const members = lines(spawnSync('unzip', ['-Z1', zipPath]).stdout.toString('utf8')).sort();
      check(same(members, made), `three ROMs, ${what}: members ${members}`);
      for (const member of members) {
        const bytes = spawnSync('unzip', ['-p', zipPath, member], {maxBuffer: 1 << 30}).stdout;
        check(native.images.get(member)?.equals(bytes), `three ROMs, ${what}: member ${member}`);
      }
    }
  }

  // A folder dropped with the data file beside it: taken whole, as -r -d take it, each ROM with
  // the patches of its name, every output named after its ROM and all of them in the .zip;
  // the lines and the images as the tool's.
  {
    const dir = join(workDir, 'folder');
    const game = readFileSync(join(sampleDir, 'game.md'));
    const patch = Buffer.concat([Buffer.from('PATCH'), Buffer.from([0, 2, 0, 0, 2]),
                                 Buffer.from('AB'), Buffer.from('EOF')]);
    const tree = [['roms/Game (USA).md', game], ['roms/Game (USA).ips', patch],
                  ['roms/readme.txt', Buffer.from('read me\n')],
                  ['roms/sub/Other.zip', readFileSync(join(romsDir, 'game.zip'))],
                  ['roms/sub/Lone.ips', patch]];
    for (const [path, bytes] of tree) {
      mkdirSync(dirname(join(dir, path)), {recursive: true});
      writeFileSync(join(dir, path), bytes);
    }
    writeFileSync(join(dir, 'kovrel.bin'), sample);
    // The data file was dropped beside the folder, so the tool is given it too.
    const run = spawnSync(nativeTool, ['-r', '-d', 'out', 'roms', 'kovrel.bin'], {cwd: dir});
    const nativeOut = linesWithoutFolder(run.stdout.toString('utf8'));
    const made = readdirSync(join(dir, 'out')).sort();
    await page.goto(site);
    await dropFolder(page, tree, sample);
    await chooseZip(page);
    await page.click('#create');
    await runDone(page);
    const shown = await pageResult(page);
    // The outcome first, then what was passed over; the rest is in the closed log.
    const skipped = lines(run.stderr.toString('utf8')).filter((line) => line.startsWith('Note: skipped'));
    check(same(shown.head, [nativeOut.at(-1), ...skipped]),
          `a dropped folder: shown first ${JSON.stringify(shown.head)}`);
    check(same(shown.out, nativeOut),
          `a dropped folder: lines ${JSON.stringify(shown.out)} vs ${JSON.stringify(nativeOut)}`);
    const nativeErr = lines(run.stderr.toString('utf8'));
    check(same(shown.err, nativeErr),
          `a dropped folder: notes ${JSON.stringify(shown.err)} vs ${JSON.stringify(nativeErr)}`);
    const zip = await download(page, session, join(dir, 'saved-all'), '#download-all');
    if (zip) {
      const zipPath = join(dir, 'all.zip');
      writeFileSync(zipPath, zip.bytes);
      const members = lines(spawnSync('unzip', ['-Z1', zipPath]).stdout.toString('utf8')).sort();
      check(same(members, made), `a dropped folder: members ${members} vs ${made}`);
      for (const member of members) {
        const bytes = spawnSync('unzip', ['-p', zipPath, member], {maxBuffer: 1 << 30}).stdout;
        check(readFileSync(join(dir, 'out', member)).equals(bytes),
              `a dropped folder: ${member} as the tool's`);
      }
    }

    // Touched during a run: a second click and a new region change nothing, and Stop, pressed
    // once the first ROM's lines are in, ends the run there, with the DOL made so far kept.
    await page.evaluate(() => {
      document.getElementById('create').click();
      document.getElementById('create').click();
      const region = document.getElementById('region');
      region.value = 'japan';
      region.dispatchEvent(new Event('change', {bubbles: true}));
    });
    await runDone(page);
    const touched = await pageResult(page);
    check(same(touched.out, nativeOut) && same(touched.err, nativeErr),
          `a dropped folder, touched during its run: lines ${JSON.stringify(touched.out)}`);
    check(await page.$eval('#region', (field) => field.value) === 'usa',
          'a dropped folder: the region the run began with is kept');
    await page.evaluate(() => {
      const seen = new MutationObserver(() => {
        if (document.querySelector('#log p')) {
          seen.disconnect();
          document.getElementById('stop').click();
        }
      });
      seen.observe(document.getElementById('messages'), {childList: true, subtree: true});
      document.getElementById('create').click();
    });
    await runDone(page);
    const stopped = await pageResult(page);
    check(stopped.head[0] === `Stopped: 1 of ${made.length} ROMs made into DOLs; the rest were ` +
                              'not begun.', `a dropped folder, stopped: ${stopped.head}`);
    const partial = await download(page, session, join(dir, 'saved-stopped'), '#download-all');
    if (partial) {
      const zipPath = join(dir, 'stopped.zip');
      writeFileSync(zipPath, partial.bytes);
      const members = lines(spawnSync('unzip', ['-Z1', zipPath]).stdout.toString('utf8'));
      check(members.length === 1 && readFileSync(join(dir, 'out', members[0])).equals(
          spawnSync('unzip', ['-p', zipPath, members[0]], {maxBuffer: 1 << 30}).stdout),
            `a dropped folder, stopped: the zip holds ${members}`);
    }

    // The browser's storage refusing partway, as Chromium's does once it cannot spill to disk:
    // every blob made of new bytes past a limit fails on each read. The ROM it meets is said
    // to be lost for want of room, never damaged, and no link is offered for what was lost.
    await refuseStorage(page, game.length + (128 << 10));  // the first ROM's member and a little
    await page.click('#create');
    await runDone(page);
    const lost = await pageResult(page);
    check(lost.head[0]?.startsWith('The browser ran out of room to keep ') &&
          lost.head[0].includes(` (ROM 2 of ${made.length}): it was not kept`),
          `a dropped folder, storage refused: ${lost.head[0]}`);
    check(![...lost.out, ...lost.err, ...lost.head].some((line) => line.includes('damaged')),
          `a dropped folder, storage refused: no ROM called damaged: ${lost.out}`);
    // The zip's directory is new bytes too, so the zip cannot be kept either.
    check(lost.head[1]?.startsWith('The browser ran out of room to keep kovrel-dols.zip: it ' +
                                   'was not kept.') &&
          await page.$$eval('#result a', (all) => all.length === 0),
          `a dropped folder, storage refused: ${lost.head[1]}, with no link`);
  }

  // A folder made into disc images, as -r -d OUT --disc make them: NAME.png beside NAME.md on
  // that disc's banner, shown beside it in the plan; a picture of no ROM's name passed over
  // with a note. The box, ticked once the folder is in, makes the plan again.
  {
    const dir = join(workDir, 'discs');
    const game = readFileSync(join(sampleDir, 'game.md'));
    const tree = [['roms/Game (USA).md', game], ['roms/Game (USA).png', pictures.palette],
                  ['roms/Other (Japan).md', game], ['roms/Lone.png', pictures.box]];
    for (const [path, bytes] of tree) {
      mkdirSync(dirname(join(dir, path)), {recursive: true});
      writeFileSync(join(dir, path), bytes);
    }
    writeFileSync(join(dir, 'kovrel.bin'), sample);
    const run = spawnSync(nativeTool, ['-r', '-d', 'out', '--disc', 'roms', 'kovrel.bin'],
                          {cwd: dir});
    const nativeOut = linesWithoutFolder(run.stdout.toString('utf8'));
    const nativeErr = lines(run.stderr.toString('utf8'));
    const made = readdirSync(join(dir, 'out')).sort();
    check(same(made, ['Game (USA).iso', 'Other (Japan).iso']), `a folder of discs: made ${made}`);
    // The picture drawn: the disc differs from the one its ROM makes alone.
    mkdirSync(join(dir, 'alone'), {recursive: true});
    writeFileSync(join(dir, 'alone', 'Game (USA).md'), game);
    writeFileSync(join(dir, 'alone', 'kovrel.bin'), sample);
    spawnSync(nativeTool, ['-o', 'plain.iso', 'Game (USA).md'], {cwd: join(dir, 'alone')});
    const alone = join(dir, 'alone', 'plain.iso');
    check(existsSync(join(dir, 'out', made[0])) && existsSync(alone) &&
          !readFileSync(join(dir, 'out', made[0])).equals(readFileSync(alone)),
          'a folder of discs: the picture is drawn');
    check(nativeErr.some((line) => line.includes('banner shows the picture') &&
                                   line.includes('roms/Game (USA).png')) &&
          nativeErr.some((line) => line.startsWith('Note: skipped the picture') &&
                                   line.includes('roms/Lone.png')),
          `a folder of discs: the tool's notes ${JSON.stringify(nativeErr)}`);
    await page.goto(site);
    await dropFolder(page, tree, sample);
    check(same(await planned(page), ['roms/Game (USA).md \u2192 Game (USA).dol',
                                 'roms/Other (Japan).md \u2192 Other (Japan).dol']),
          'a folder of DOLs: no picture in the plan');
    await page.click('#disc');
    await page.waitForFunction(
        () => document.getElementById('rominfo').textContent.includes('disc image'));
    const list = await planned(page);
    check(same(list, ['roms/Game (USA).md; picture roms/Game (USA).png \u2192 Game (USA).iso',
                      'roms/Other (Japan).md \u2192 Other (Japan).iso']),
          `a folder of discs: the plan ${JSON.stringify(list)}`);
    await chooseZip(page);
    await page.click('#create');
    await runDone(page);
    const shown = await pageResult(page);
    const skipped = nativeErr.filter((line) => line.startsWith('Note: skipped'));
    check(same(shown.head, [nativeOut.at(-1), ...skipped]),
          `a folder of discs: shown first ${JSON.stringify(shown.head)}`);
    check(same(shown.out, nativeOut),
          `a folder of discs: lines ${JSON.stringify(shown.out)} vs ${JSON.stringify(nativeOut)}`);
    check(same(shown.err, nativeErr),
          `a folder of discs: notes ${JSON.stringify(shown.err)} vs ${JSON.stringify(nativeErr)}`);
    const zip = await download(page, session, join(dir, 'saved-all'), '#download-all');
    check(zip?.name === 'kovrel-discs.zip', `a folder of discs: saved as ${zip?.name}`);
    if (zip) {
      const zipPath = join(dir, 'all.zip');
      writeFileSync(zipPath, zip.bytes);
      const members = lines(spawnSync('unzip', ['-Z1', zipPath]).stdout.toString('utf8')).sort();
      check(same(members, made), `a folder of discs: members ${members} vs ${made}`);
      for (const member of members) {
        const bytes = spawnSync('unzip', ['-p', zipPath, member], {maxBuffer: 1 << 30}).stdout;
        check(readFileSync(join(dir, 'out', member)).equals(bytes),
              `a folder of discs: ${member} as the tool's`);
      }
    }
  }

  // Storage refused for one member while later ones are on their way: the .zip keeps the DOLs
  // before it, whole, and none after it.
  {
    const dir = join(workDir, 'refused-midway');
    const game = readFileSync(join(sampleDir, 'game.md'));
    const tree = [1, 2, 3, 4, 5, 6].map((n) => [`roms/Game ${n}.md`, game]);
    for (const [path, bytes] of tree) {
      mkdirSync(dirname(join(dir, path)), {recursive: true});
      writeFileSync(join(dir, path), bytes);
    }
    writeFileSync(join(dir, 'kovrel.bin'), sample);
    spawnSync(nativeTool, ['-r', '-d', 'out', 'roms'], {cwd: dir});
    await page.goto(site);
    await dropFolder(page, tree, sample);
    await chooseZip(page);
    await refuseStorage(page, game.length + (128 << 10), true);
    await page.click('#create');
    await runDone(page);
    const lost = await pageResult(page);
    check(lost.head[0]?.startsWith('The browser ran out of room to keep Game 2.dol (ROM 2 of 6): ' +
                                   'it was not kept, and the run stopped there. '),
          `storage refused midway: ${lost.head[0]}`);
    const kept = await download(page, session, join(dir, 'saved'), '#download-all');
    if (kept) {
      const zipPath = join(dir, 'kept.zip');
      writeFileSync(zipPath, kept.bytes);
      const tested = spawnSync('unzip', ['-tqq', zipPath]);
      const members = lines(spawnSync('unzip', ['-Z1', zipPath]).stdout.toString('utf8'));
      check(tested.status === 0 && same(members, ['Game 1.dol']) &&
            spawnSync('unzip', ['-p', zipPath, 'Game 1.dol'], {maxBuffer: 1 << 30}).stdout
                .equals(readFileSync(join(dir, 'out', 'Game 1.dol'))),
            `storage refused midway: the zip holds ${members}, unzip -t ${tested.status}`);
    }
  }

  // Saved into a folder, where the browser offers one (Chromium, from a page opened as a local
  // file too): the picker cannot be driven, so a stand-in folder takes the files. A name it
  // holds already is kept, and the DOL takes NAME (2).dol; a folder out of room says so.
  if (engine === 'chromium') {
    check(await page.evaluate(() => typeof window.showDirectoryPicker === 'function'),
          'the page opened as a local file can save into a folder');
    const dir = join(workDir, 'folder');
    const made = readdirSync(join(dir, 'out')).sort();
    const first = made[0];
    for (const [what, fullAfter] of [['saved', 0], ['out of room', 2]]) {
      await page.goto(site);
      await standInFolder(page, first, fullAfter);
      await (await page.$('#folder')).uploadFile(join(dir, 'roms'));
      await page.waitForFunction(() => document.getElementById('rominfo').textContent.includes('folder'));
      await (await page.$('#datafile')).uploadFile(join(dir, 'kovrel.bin'));
      await page.waitForFunction(() => document.getElementById('datafileinfo').textContent !== '');
      await page.click('#savefolder');
      await page.click('#create');
      await runDone(page);
      const shown = await pageResult(page);
      const saved = await savedInFolder(page);
      if (fullAfter) {
        check(shown.head[0]?.startsWith('The browser ran out of room to keep ') &&
              !saved.has(made[1]), `a folder ${what}: ${shown.head[0]}`);
        continue;
      }
      const dot = first.lastIndexOf('.');
      const renamed = `${first.slice(0, dot)} (2)${first.slice(dot)}`;
      check(Buffer.from(saved.get(first) || []).toString() === 'an older file',
            `a folder ${what}: the file it held is kept`);
      check(same([...saved.keys()].sort(), [...made, renamed].sort()),
            `a folder ${what}: files ${[...saved.keys()]}`);
      for (const name of made) {
        const bytes = Buffer.from(saved.get(name === first ? renamed : name) || []);
        check(readFileSync(join(dir, 'out', name)).equals(bytes), `a folder ${what}: ${name}`);
      }
      check(shown.out.includes(`Saved as ${renamed}, since the folder holds a ${first} already.`) &&
            shown.head.includes(`The ${made.length} DOLs are saved in the folder dols.`),
            `a folder ${what}: lines ${JSON.stringify(shown.head)}`);
    }
  }

  // One ROM: the disc box makes a disc image, the name field's ending following it both
  // ways; a disc's name typed makes one whatever the box says. The button names what it makes.
  {
    await page.goto(site);
    await choose(page, join(workDir, 'disc-box'), {datafile: sample, romName: 'game.md',
                                                   rom: readFileSync(join(sampleDir, 'game.md'))});
    const tick = () => page.click('#disc');
    const type = (name) => page.$eval('#name', (field, typed) => {
      field.value = typed;
      field.dispatchEvent(new Event('input', {bubbles: true}));
    }, name);
    const steps = [['chosen', null, 'game.dol', 'DOL'], ['ticked', tick, 'game.iso', 'disc image'],
                   ['unticked', tick, 'game.dol', 'DOL'],
                   ['a .GCM typed', () => type('Mine.GCM'), 'Mine.GCM', 'disc image'],
                   ['ticked', tick, 'Mine.GCM', 'disc image'],
                   ['unticked', tick, 'Mine.GCM', 'disc image'],
                   ['an .iso typed', () => type('mine.iso'), 'mine.iso', 'disc image']];
    check(same(await hintsWithoutControls(page), []),
          `one ROM: hints shown for no control: ${await hintsWithoutControls(page)}`);
    for (const [what, act, name, made] of steps) {
      await act?.();
      const [named, button] = await page.evaluate(
          () => [document.getElementById('name').value, document.getElementById('create').textContent]);
      check(named === name && button === `Create the ${made}`,
            `one ROM, ${what}: named ${named}, the button says "${button}"`);
    }
  }

  // Every field named for screen readers, and nothing wider than a phone.
  await page.setViewport({width: 360, height: 740});
  check(await page.$$eval('input, button', (all) => all.every((e) => e.labels?.length > 0 ||
                                                                     e.textContent.trim())),
        'every control has a label');
  check(await page.evaluate(() => document.documentElement.scrollWidth <= 360),
        'the page fits a phone\'s width');
  // The hints speak a player's words: the bytes and the limits stay in the manual.
  const hints = await page.$$eval('.hint', (all) => all.map((p) => p.textContent).join(' '));
  check(!/0x[0-9a-f]+|\d+ bytes|one word|example:|sum of its words/i.test(hints),
        `the hints in a player's words: ${hints}`);
  await page.setViewport({width: 720, height: 900});

  // The timing, and the screenshot of a finished run.
  const native = [];
  const shown = [];
  const dir = join(workDir, 'timed');
  await page.goto(site);
  await choose(page, join(dir, 'inputs'), timed);
  for (let run = 0; run < 7; ++run) {
    native.push(runNative(timed, join(dir, 'native')).took);
    shown.push(await create(page));
  }
  check((await pageResult(page)).name === timed.name, 'the timed run makes an image');
  // The picture: a ROM taken from a ZIP, with its title and the note.
  await page.goto(site);
  await choose(page, join(workDir, 'picture'), {datafile: sample, romName: 'Game (World).zip',
                                                rom: readFileSync(join(romsDir, 'game.zip'))});
  await create(page);
  const screenshot = join(workDir, 'page.png');
  await page.screenshot({path: screenshot, fullPage: true});
  const ratio = median(shown) / median(native);
  const summary = `${engine}: create to link: page ${median(shown).toFixed(1)} ms, command line ` +
                  `${median(native).toFixed(1)} ms (process start included), ratio ` +
                  `${ratio.toFixed(2)}; three ROMs, create to the .zip link: ` +
                  `${severalTook.toFixed(1)} ms\nscreenshot: ${screenshot}; site: ${siteBytes} bytes\n`;
  process.stdout.write(summary);
  writeFileSync(join(testDir, 'summary.txt'), summary, {flag: 'a'});

  watched(check);
} finally {
  await browser.close();
}
}

await inEngines(inBrowser);
