// The page's banner preview and its DOLs for Swiss, in Chromium and Firefox ESR: the preview's
// pixels must be those of the banner in the disc the page then makes, and the page's Swiss
// .zip must hold the files `kovrelinjector -d OUT --swiss` writes, byte for byte.
//
// node preview_test.mjs SITE_INDEX NATIVE_TOOL SAMPLE_DIR WORK_DIR
import {spawnSync} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import {existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';

import {checkAll, downloader, inEngines, launch, lines, puppeteerOrSkip, runDone, same, watch}
  from './pagekit.mjs';
import {png} from './png.mjs';

const puppeteer = await puppeteerOrSkip();
const [siteIndex, nativeTool, sampleDir, testDir] = process.argv.slice(2).map((p) => resolve(p));
const sample = readFileSync(join(sampleDir, 'kovrel.bin'));
const game = readFileSync(join(sampleDir, 'game.md'));

// A box front with a clear corner and a half-clear strip, as box art has them.
const box = png({width: 60, height: 84, depth: 8, colourType: 6,
                 pixel: (x, y) => [x * 4, y * 3, 255 - x * 2, x + y < 8 ? 0 : y < 10 ? 128 : 255]});

// opening.bnr of a disc image, found through its file system table.
function discBanner(image) {
  const fst = image.readUInt32BE(0x424);
  const count = image.readUInt32BE(fst + 8);
  const names = fst + 12 * count;
  for (let i = 1; i < count; ++i) {
    const at = fst + 12 * i;
    const nameAt = names + (image.readUInt32BE(at) & 0xffffff);
    if (image.toString('latin1', nameAt, image.indexOf(0, nameAt)) === 'opening.bnr') {
      return image.subarray(image.readUInt32BE(at + 4),
                            image.readUInt32BE(at + 4) + image.readUInt32BE(at + 8));
    }
  }
  return null;
}

// The banner's 96 x 32 picture, RGB5A3 in 4 x 4 tiles from 0x20, as straight RGBA.
function bannerPixels(bnr) {
  const rgba = Buffer.alloc(96 * 32 * 4);
  const widen = (v, bits) => (bits === 5 ? (v << 3) | (v >> 2) : bits === 4 ? v * 17 :
                                           (v << 5) | (v << 2) | (v >> 1));
  for (let ty = 0; ty < 8; ++ty) {
    for (let tx = 0; tx < 24; ++tx) {
      for (let p = 0; p < 16; ++p) {
        const v = bnr.readUInt16BE(0x20 + 2 * ((ty * 24 + tx) * 16 + p));
        const x = tx * 4 + p % 4;
        const y = ty * 4 + Math.floor(p / 4);
        rgba.set(v & 0x8000 ?
            [widen(v >> 10 & 31, 5), widen(v >> 5 & 31, 5), widen(v & 31, 5), 255] :
            [widen(v >> 8 & 15, 4), widen(v >> 4 & 15, 4), widen(v & 15, 4), widen(v >> 12 & 7, 3)],
                 (y * 96 + x) * 4);
      }
    }
  }
  return rgba;
}

async function inBrowser(engine) {
  const workDir = join(testDir, engine);
  const firefoxDownloads = join(workDir, 'firefox-downloads');
  rmSync(workDir, {recursive: true, force: true});
  mkdirSync(workDir, {recursive: true});
  const browser = await launch(puppeteer, engine, workDir, firefoxDownloads);
  const check = (condition, what) => checkAll(condition, `${engine}: ${what}`);
  const saveLink = downloader(check, firefoxDownloads);
  try {
    const page = await browser.newPage();
    const session = engine === 'chromium' ? await browser.target().createCDPSession() : null;
    const site = pathToFileURL(siteIndex).href;
    const watched = watch(page, site);
    let downloads = 0;
    const download = (link) => saveLink(page, session, join(workDir, `download-${++downloads}`), link);
    const upload = async (field, dir, ...files) => {
      for (const [name, bytes] of files) {
        writeFileSync(join(dir, name), bytes);
      }
      await (await page.$(field)).uploadFile(...files.map(([name]) => join(dir, name)));
    };
    // The preview, once drawn, as 96 x 32 RGBA; null where a banner pixel is not 3 x 3 alike.
    const preview = async () => {
      await page.waitForFunction(() => !document.getElementById('preview').hasAttribute('aria-busy'));
      return page.evaluate(() => {
        if (document.getElementById('previewfield').hidden) {
          return 'hidden';
        }
        const canvas = document.getElementById('preview');
        const all = canvas.getContext('2d').getImageData(0, 0, 288, 96).data;
        const out = [];
        for (let y = 0; y < 32; ++y) {
          for (let x = 0; x < 96; ++x) {
            const at = (dx, dy) => [...all.subarray(((3 * y + dy) * 288 + 3 * x + dx) * 4,
                                                    ((3 * y + dy) * 288 + 3 * x + dx) * 4 + 4)];
            for (let d = 1; d < 9; ++d) {
              if (at(d % 3, Math.floor(d / 3)).join() !== at(0, 0).join()) {
                return null;
              }
            }
            out.push(...at(0, 0));
          }
        }
        return {pixels: out, label: canvas.getAttribute('aria-label'),
                width: canvas.getBoundingClientRect().width,
                rendering: getComputedStyle(canvas).imageRendering};
      });
    };
    const typeName = (name) => page.$eval('#name', (field, typed) => {
      field.value = typed;
      field.dispatchEvent(new Event('input', {bubbles: true}));
    }, name);

    // One ROM at a time, as its disc image: the preview, then the disc the page makes of it. A
    // ROM without a header is named after its file, so a new file is a new name.
    const dir = join(workDir, 'discs');
    mkdirSync(dir, {recursive: true});
    await page.goto(site);
    await upload('#datafile', dir, ['kovrel.bin', sample]);
    await typeName('kovrel.dol');
    check(await preview() === 'hidden', 'no preview for a DOL');
    const headerless = randomBytes(4096);
    const cases = [
      {what: 'the sample, USA', rom: ['game.md', game], region: 'usa'},
      {what: 'the sample with a picture, Europe', rom: ['game.md', game], region: 'europe',
       picture: ['Box.png', box]},
      {what: 'a kana name, Japan', rom: ['ソニック ザ ヘッジホッグ (Japan).md', headerless],
       region: 'japan', picture: ['Box.png', box]},
      {what: 'the name changed', rom: ['Pokémon Señor Çafé (Europe).md', headerless],
       region: 'europe', picture: ['Box.png', box]},
    ];
    let before = null;
    for (const c of cases) {
      await upload('#rom', dir, c.rom);
      await page.waitForFunction(() => document.getElementById('rominfo').textContent !== '');
      await page.select('#region', c.region);
      if (c.picture) {
        await upload('#picture', dir, c.picture);
      }
      await typeName('out.iso');
      const shown = await preview();
      check(shown && shown !== 'hidden', `${c.what}: a preview of 3 x 3 pixels is drawn`);
      if (!shown || shown === 'hidden') {
        continue;
      }
      check(shown.width === 288 && shown.rendering === 'pixelated' &&
            shown.label.includes(c.rom[0]) && (!c.picture || shown.label.includes(c.picture[0])),
            `${c.what}: the preview's size and label: ${shown.width} ${shown.rendering} ${shown.label}`);
      check(!before || !same(before, shown.pixels), `${c.what}: the preview changed`);
      before = shown.pixels;
      await page.click('#create');
      await runDone(page);
      const disc = await download('#download');
      const bnr = disc && discBanner(disc.bytes);
      check(bnr && bannerPixels(bnr).equals(Buffer.from(shown.pixels)),
            `${c.what}: the preview is the disc's banner`);
    }

    // The disc box and Swiss's exclude each other.
    await page.click('#swiss');
    await page.click('#disc');
    check(await page.$eval('#swiss', (boxed) => !boxed.checked), 'the disc box clears Swiss\'s');

    // Swiss: one ROM with a picture, its preview the banner beside the DOL; then two ROMs. Each
    // .zip as the tool's folder, and the lines as the tool's.
    const swissCases = [
      {what: 'one ROM with a picture', roms: [['Game (USA).md', game]], picture: ['Box.png', box]},
      {what: 'two ROMs', roms: [['Game (USA).md', game], ['Other (Japan).md', headerless]]},
      {what: 'one ROM with a patch', roms: [['Game (USA).md', game]],
       patch: ['Hack (USA).ips', Buffer.concat([Buffer.from('PATCH'), Buffer.from([0, 2, 0, 0, 2]),
                                                Buffer.from('AB'), Buffer.from('EOF')])]},
    ];
    for (const c of swissCases) {
      const where = join(workDir, `swiss, ${c.what}`);
      mkdirSync(where, {recursive: true});
      writeFileSync(join(where, 'kovrel.bin'), sample);
      await page.goto(site);
      await upload('#datafile', where, ['kovrel.bin', sample]);
      await upload('#rom', where, ...c.roms);
      await page.click('#disc');
      await page.click('#swiss');
      await page.waitForFunction((count) => document.getElementById('create').textContent ===
          (count === 1 ? 'Create the DOL with its banner' : `Create ${count} DOLs with banners`),
                                 {}, c.roms.length);
      check(await page.$eval('#disc', (boxed) => !boxed.checked), `Swiss, ${c.what}: the disc box is cleared`);
      if (c.picture) {
        await upload('#picture', where, c.picture);
      }
      if (c.patch) {
        await upload('#patch', where, c.patch);
        await page.waitForFunction(() => document.getElementById('patchinfo').textContent !== '');
      }
      const shown = await preview();
      check(c.roms.length > 1 || shown.label.startsWith('The banner Swiss will show beside the DOL'),
            `Swiss, ${c.what}: the preview's label ${shown.label}`);
      check((c.roms.length === 1) === (shown !== 'hidden'), `Swiss, ${c.what}: a preview for one ROM`);
      if (await page.$eval('#savefield', (field) => !field.hidden)) {
        await page.click('#savezip');
      }
      await page.click('#create');
      await runDone(page);
      const zip = await download('#download-all');
      const run = spawnSync(nativeTool, ['-d', 'out', '--swiss',
                                         ...(c.picture ? ['--banner', c.picture[0]] : []),
                                         ...(c.patch ? ['-p', c.patch[0]] : []),
                                         ...c.roms.map(([name]) => name)], {cwd: where});
      const nativeOut = lines(run.stdout.toString('utf8')).slice(1)
          .map((line) => line.replace(/'?out\//g, (m) => m.slice(0, -4)).replace(/ in '?out'?([;.])/, '$1'));
      const said = await page.evaluate(() => {
        const log = document.getElementById('log');
        return [...(log || document.getElementById('messages')).querySelectorAll('p')]
            .filter((p) => !p.classList.contains('warning')).map((p) => p.textContent);
      });
      check(same(said.filter((line) => !line.startsWith('The ')), nativeOut),
            `Swiss, ${c.what}: lines ${JSON.stringify(said)} vs ${JSON.stringify(nativeOut)}`);
      if (!zip) {
        continue;
      }
      const zipPath = join(where, 'page.zip');
      writeFileSync(zipPath, zip.bytes);
      const members = lines(spawnSync('unzip', ['-Z1', zipPath]).stdout.toString('utf8')).sort();
      const made = readdirSync(join(where, 'out')).flatMap((name) => [`${name}/default.dol`,
                                                                     `${name}/opening.bnr`]).sort();
      check(made.length === 2 * c.roms.length, `Swiss, ${c.what}: the tool made ${made}`);
      check(same(members, made), `Swiss, ${c.what}: members ${members}`);
      for (const member of made) {
        const bytes = spawnSync('unzip', ['-p', zipPath, member], {maxBuffer: 1 << 30}).stdout;
        const file = join(where, 'out', member);
        check(existsSync(file) && readFileSync(file).equals(bytes), `Swiss, ${c.what}: ${member} as the tool's`);
        if (member.endsWith('opening.bnr') && bytes.length > 0 && shown !== 'hidden') {
          check(bannerPixels(bytes).equals(Buffer.from(shown.pixels)),
                `Swiss, ${c.what}: the preview is the banner beside the DOL`);
        }
      }
    }
    // Into a folder, where the browser offers one: a stand-in takes the files (the picker can
    // not be driven). A file of a game's folder's name is kept, and the game takes NAME (2); a
    // game's folder there already has its two files replaced.
    if (engine === 'chromium') {
      const where = join(workDir, 'swiss, two ROMs');
      await page.goto(site);
      await page.evaluate(() => {
        const folderOf = (name, entries) => ({
          kind: 'directory', name, entries,
          async getFileHandle(file, options = {}) {
            if (!entries.has(file) && !options.create) {
              throw new DOMException('none', 'NotFoundError');
            }
            return {kind: 'file', name: file, createWritable: async () => {
              const parts = [];
              return {write: async (data) => { parts.push(data); },
                      close: async () => { entries.set(file, new Blob(parts)); },
                      abort: async () => {}};
            }};
          },
          async getDirectoryHandle(sub, options = {}) {
            const held = entries.get(sub);
            if (held instanceof Blob) {
              throw new DOMException('a file', 'TypeMismatchError');
            }
            if (!held && !options.create) {
              throw new DOMException('none', 'NotFoundError');
            }
            entries.set(sub, held || folderOf(sub, new Map()));
            return entries.get(sub);
          },
          async removeEntry(file) { entries.delete(file); },
        });
        window.sd = folderOf('sd', new Map([
          ['Game (USA)', new Blob(['a file'])],
          ['Other (Japan)', folderOf('Other (Japan)', new Map([['opening.bnr', new Blob(['old'])]]))]]));
        window.showDirectoryPicker = async () => window.sd;
      });
      await upload('#datafile', where, ['kovrel.bin', sample]);
      await upload('#rom', where, ['Game (USA).md', game], ['Other (Japan).md', headerless]);
      await page.click('#swiss');
      await page.waitForFunction(() => document.getElementById('create').textContent ===
                                       'Create 2 DOLs with banners');
      await page.click('#savefolder');
      await page.click('#create');
      await runDone(page);
      const saved = await page.evaluate(async () => {
        const files = [];
        const walk = async (prefix, folder) => {
          for (const [name, held] of folder.entries) {
            if (held instanceof Blob) {
              files.push([prefix + name, [...new Uint8Array(await held.arrayBuffer())]]);
            } else {
              await walk(`${prefix}${name}/`, held);
            }
          }
        };
        await walk('', window.sd);
        return {files, head: [...document.querySelectorAll('#messages > p')].map((p) => p.textContent)};
      });
      const byName = new Map(saved.files.map(([name, bytes]) => [name, Buffer.from(bytes)]));
      check(same([...byName.keys()].sort(), ['Game (USA)', 'Game (USA) (2)/default.dol',
                                              'Game (USA) (2)/opening.bnr', 'Other (Japan)/default.dol',
                                              'Other (Japan)/opening.bnr']),
            `Swiss into a folder: files ${[...byName.keys()]}`);
      for (const name of ['Game (USA)/default.dol', 'Game (USA)/opening.bnr', 'Other (Japan)/default.dol',
                          'Other (Japan)/opening.bnr']) {
        check(readFileSync(join(where, 'out', name)).equals(
                  byName.get(name.replace('Game (USA)', 'Game (USA) (2)')) || Buffer.alloc(0)),
              `Swiss into a folder: ${name} as the tool's`);
      }
      check(saved.head.includes('The 2 DOLs with banners are saved in the folder sd.'),
            `Swiss into a folder: lines ${JSON.stringify(saved.head)}`);
    }
    watched(check);
  } finally {
    await browser.close();
  }
}

await inEngines(inBrowser);
