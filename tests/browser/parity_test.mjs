// The page against the command line over the same sets of files, each set given to the page
// in every way files reach it: chosen in the ROM field, dropped, and as a folder picked or
// dropped. The command line gets the set as its arguments, in a fresh folder that holds just
// those files and the data file (several ROMs: -d OUT; one: the name typed at the prompt), or
// the folder with -r -d OUT. Every output's name and bytes, and every line, must be the same.
//
// node parity_test.mjs SITE_INDEX NATIVE_TOOL SAMPLE_DIR WORK_DIR
import {spawnSync} from 'node:child_process';
import {existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync}
  from 'node:fs';
import {dirname, join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';

import {checkAll, chooseZip, downloader, dropFiles, dropFolder, inEngines, launch, lines,
        linesWithoutFolder, makeRoms, pageResult, pickFolder, puppeteerOrSkip, runDone, same,
        savedInFolder, standInFolder, unzipped, watch} from './pagekit.mjs';
import {png} from './png.mjs';

const puppeteer = await puppeteerOrSkip();
const [siteIndex, nativeTool, sampleDir, testDir] = process.argv.slice(2).map((p) => resolve(p));
rmSync(testDir, {recursive: true, force: true});
const romsDir = join(testDir, 'roms');
makeRoms(romsDir);

const sample = readFileSync(join(sampleDir, 'kovrel.bin'));
const game = readFileSync(join(sampleDir, 'game.md'));
const rom = (name) => readFileSync(join(romsDir, name));
// IPS patches of two bytes at 0x200 and one at 0x300: told by their content whatever their
// names.
const patch = Buffer.concat([Buffer.from('PATCH'), Buffer.from([0, 2, 0, 0, 2]), Buffer.from('AB'),
                             Buffer.from('EOF')]);
const patch2 = Buffer.concat([Buffer.from('PATCH'), Buffer.from([0, 3, 0, 0, 1]), Buffer.from('C'),
                              Buffer.from('EOF')]);
const box = png({width: 60, height: 84, depth: 8, colourType: 6,
                 pixel: (x, y) => [x * 4, y * 3, 255 - x * 2, 255]});
const cover = png({width: 37, height: 41, depth: 2, colourType: 3,
                   palette: [200, 30, 30, 20, 160, 40, 30, 40, 220, 250, 240, 10],
                   pixel: (x, y) => [(x + 2 * y) % 4]});

// The sets, in the order a file picker lists them. `single`: one ROM, made through the
// prompt's name (`name`, or the one the page's field offers); `disc`: the box ticked (--disc);
// `region`: the command line's spelling, and `pageRegion` the page's select; `fixChecksum`:
// its box ticked (--fix-checksum); `banner`: one ROM's picture field (--banner); `patchField`:
// its patch field (-p, before `romFile`); `modes`: the
// ways it is given, where a set of folders can be given only as a folder.
const hackBase = [['Hack Base.ips', patch], ['Hack Base.md', game], ['Hack Base.png', box],
                  ['Other (USA).md', rom('plain.md')], ['Third.smd', rom('game.smd')]];
const sets = [
  {what: 'several ROMs with a patch and a picture of their names', files: hackBase},
  {what: 'the same as disc images, PAL', disc: true, region: 'pal', pageRegion: 'europe',
   files: hackBase},
  {what: 'a patch told by its content alone, among several ROMs',
   files: [['Alpha.md', game], ['Alpha translation', patch], ['Beta.md', rom('plain.md')]]},
  {what: 'names alike', files: [['Game.bin', rom('plain.md')], ['Game.md', game],
                                ['Sonic Fake (USA, Europe).md', game]]},
  {what: 'a zip and a 7z', files: [['Packed (Japan).7z', rom('game.7z')],
                                   ['Plain.md', game], ['Zipped (Europe).zip', rom('game.zip')]]},
  {what: 'a zipped patch among several ROMs',
   files: [['Hack.md', rom('plain.md')], ['Hack.zip', rom('hack.zip')], ['game.md', game]]},
  {what: 'numbered patches and a picture of no ROM\'s name, as disc images', disc: true,
   files: [['Alpha.ips', patch], ['Alpha.ips1', patch2], ['Alpha.md', game],
           ['Beta.md', rom('plain.md')], ['Lone.png', box]]},
  {what: 'names no system takes whole, and a file that is no ROM',
   files: [['Ça ira (Japan).md', game], ['readme.txt', Buffer.from('read me\n')],
           ['What? Game: Two.md', rom('plain.md')]]},
  {what: 'checksums mended', fixChecksum: true,
   files: [['Bad sum.md', rom('badsum.md')], ['Plain.md', rom('plain.md')]]},
  {what: 'a patch made for another ROM and a cut zip among others, refused in their turn',
   files: [['Cut.zip', rom('cut.zip')], ['Game.bps', rom('hack.bps')], ['Game.md', game],
           ['Plain.md', rom('plain.md')]]},
  {what: 'an empty ROM among others', files: [['Empty.md', Buffer.alloc(0)], ['Game.md', game]]},
  {what: 'a patch and a file that is no ROM, which takes it as the one ROM', single: true,
   files: [['Fix.ips', patch], ['Notes.txt', Buffer.from('notes\n')]]},
  {what: 'ROMs of one name in two folders', modes: ['folder picked', 'folder dropped'],
   files: [['a/Game.md', game], ['b/Game.md', rom('plain.md')], ['b/Game.ips', patch]]},
  {what: 'the data file among the ROMs', files: [['Alpha.md', game], ['Beta.md', rom('plain.md')],
                                                 ['kovrel.bin', sample]]},
  {what: 'one ROM', single: true, name: 'sonic.dol', files: [['Sonic (USA).md', game]]},
  {what: 'one ROM as a disc image', single: true, disc: true, files: [['Sonic (USA).md', game]]},
  {what: 'one ROM with a patch of another name and its picture, as a disc image', single: true,
   disc: true, files: [['Hack Base.md', game], ['Hack Base.png', box], ['translation', patch]]},
  {what: 'one ROM with a picture of its name and one in the picture field (--banner)',
   single: true, disc: true, files: [['Hack Base.md', game], ['Hack Base.png', box]],
   banner: ['Cover.png', cover]},
  {what: 'one ROM with a patch among the files and one in the patch field (-p)', single: true,
   files: [['Hack Base.md', game], ['first.ips', patch]], patchField: ['second.ips', patch2],
   romFile: 'Hack Base.md'},
  {what: 'one ROM and a patch in a 7z', single: true,
   files: [['Hack.md', rom('plain.md')], ['Other fix.7z', rom('hack.7z')]]},
  {what: 'one ROM and the data file', single: true, name: 'one.dol',
   files: [['kovrel.bin', sample], ['One.md', rom('plain.md')]]},
];
const modes = ['chosen', 'dropped', 'folder picked', 'folder dropped'];
const folderMode = (mode) => mode.startsWith('folder');
const hasDataFile = (set) => set.files.some(([name]) => name === 'kovrel.bin');
// Each region's spellings on the command line against the page's select, for one disc image.
const regions = [['usa', 'usa'], ['Europe', 'europe'], ['JAPAN', 'japan'], ['us', 'usa'],
                 ['EU', 'europe'], ['jp', 'japan'], ['NTSC-U', 'usa'], ['Pal', 'europe'],
                 ['ntsc-j', 'japan']];

// The command line over a set: its lines as the page says them and what it made, by name.
// In a folder of its own, with the set's files as arguments or in roms/ beside the data file
// (where the set has one, it is the data file among the arguments, and a copy in roms/).
function runNative(set, asFolder, dir, name) {
  rmSync(dir, {recursive: true, force: true});
  const inputs = asFolder ? join(dir, 'roms') : dir;
  mkdirSync(inputs, {recursive: true});
  for (const [file, bytes] of set.files) {
    mkdirSync(dirname(join(inputs, file)), {recursive: true});
    writeFileSync(join(inputs, file), bytes);
  }
  if (!existsSync(join(dir, 'kovrel.bin'))) {
    writeFileSync(join(dir, 'kovrel.bin'), sample);
  }
  const options = [...(set.disc && (!set.single || asFolder) ? ['--disc'] : []),
                   ...(set.fixChecksum ? ['--fix-checksum'] : []),
                   ...(set.region ? ['--region', set.region] : [])];
  const prompt = set.single && !asFolder;
  if (set.banner && prompt) {
    writeFileSync(join(dir, set.banner[0]), set.banner[1]);
    options.push('--banner', set.banner[0]);
  }
  // The patch field's patch goes after those among the files, as -p given just before the ROM
  // puts it after the patches named before.
  let named = set.files.map(([file]) => file);
  if (set.patchField && prompt) {
    writeFileSync(join(dir, set.patchField[0]), set.patchField[1]);
    named = [...named.filter((file) => file !== set.romFile), '-p', set.patchField[0], set.romFile];
  }
  const args = [...options, ...(asFolder ? ['-r', '-d', 'out', 'roms'] :
                                prompt ? named : ['-d', 'out', ...named])];
  const run = spawnSync(nativeTool, args, {cwd: dir, input: prompt ? name + '\n' : ''});
  const err = lines(run.stderr.toString('utf8'));
  if (prompt) {
    const out = lines(run.stdout.toString('utf8'));
    const asked = out.findIndex((line) => line.startsWith('Enter a filename'));
    const made = run.status === 0 ? new Map([[name, readFileSync(join(dir, name))]]) : new Map();
    return {out: out.slice(asked + 1), err, made, args};
  }
  const made = new Map(existsSync(join(dir, 'out')) ? readdirSync(join(dir, 'out')).sort().map(
      (file) => [file, readFileSync(join(dir, 'out', file))]) : []);
  return {out: linesWithoutFolder(run.stdout.toString('utf8')), err, made, args};
}

// What the button should say for `count` ROMs.
function buttonText(count, disc) {
  return count === 1 ? `Create the ${disc ? 'disc image' : 'DOL'}` :
      `Create ${count.toLocaleString('en')} ${disc ? 'disc images' : 'DOLs'}`;
}

async function inBrowser(engine) {
  const workDir = join(testDir, engine);
  mkdirSync(workDir, {recursive: true});
  const firefoxDownloads = join(workDir, 'downloads');
  const check = (condition, what) => checkAll(condition, `${engine}: ${what}`);
  const download = downloader(check, firefoxDownloads);
  const browser = await launch(puppeteer, engine, workDir, firefoxDownloads);
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(15000);
    const session = engine === 'chromium' ? await browser.target().createCDPSession() : null;
    const site = pathToFileURL(siteIndex).href;
    const watched = watch(page, site);
    const datafilePath = join(workDir, 'kovrel.bin');
    writeFileSync(datafilePath, sample);

    // Gives the set to the page in `mode` and sets its controls; the name it will make for a
    // single ROM.
    async function give(set, mode, dir) {
      rmSync(dir, {recursive: true, force: true});
      mkdirSync(join(dir, 'roms'), {recursive: true});
      for (const [file, bytes] of set.files) {
        mkdirSync(dirname(join(dir, 'roms', file)), {recursive: true});
        writeFileSync(join(dir, 'roms', file), bytes);
      }
      const tree = set.files.map(([file, bytes]) => [`roms/${file}`, bytes]);
      await page.goto(site);
      if (!hasDataFile(set)) {
        await (await page.$('#datafile')).uploadFile(datafilePath);
        await page.waitForFunction(() => document.getElementById('datafileinfo').textContent);
      }
      if (mode.startsWith('chosen')) {
        const paths = set.files.map(([file]) => join(dir, 'roms', file));
        await (await page.$('#rom')).uploadFile(...paths);
      } else if (mode === 'dropped') {
        await dropFiles(page, set.files);
      } else if (mode === 'folder picked') {
        await pickFolder(page, engine, join(dir, 'roms'), tree);
      } else {
        await dropFolder(page, tree);
      }
      // Planned and read: the ROM described, or the plan listed.
      await page.waitForFunction(() => document.getElementById('rominfo').textContent !== '' &&
                                       document.getElementById('datafileinfo').textContent !== '');
      if (set.disc) {
        await page.click('#disc');
        await page.waitForFunction(
            () => document.getElementById('create').textContent.includes('disc image'));
      }
      await page.select('#region', set.pageRegion || set.region || 'usa');
      if (set.fixChecksum) {
        await page.click('#fixchecksum');
      }
      if (set.single && !folderMode(mode)) {
        if (set.patchField) {
          writeFileSync(join(dir, set.patchField[0]), set.patchField[1]);
          await (await page.$('#patch')).uploadFile(join(dir, set.patchField[0]));
          await page.waitForFunction(() => document.getElementById('patchinfo').textContent);
        }
        if (set.banner) {
          writeFileSync(join(dir, set.banner[0]), set.banner[1]);
          await (await page.$('#picture')).uploadFile(join(dir, set.banner[0]));
          await page.waitForFunction(() => document.getElementById('pictureinfo').textContent);
        }
        if (set.name) {
          await page.$eval('#name', (field, name) => {
            field.value = name;
            field.dispatchEvent(new Event('input', {bubbles: true}));
          }, set.name);
        }
        return page.$eval('#name', (field) => field.value);
      }
      return null;
    }

    // Makes what the page was given; its lines and what it offers or saved, by name.
    async function make(dir, intoFolder = false) {
      if (intoFolder) {
        await standInFolder(page);
        await page.click('#savefolder');
      } else {
        await chooseZip(page);
      }
      const button = await page.$eval('#create', (b) => b.textContent);
      await page.click('#create');
      await runDone(page);
      const shown = await pageResult(page);
      const links = await page.$$eval('#result a', (all) => all.map((a) => a.id));
      let made = new Map();
      if (intoFolder) {
        made = await savedInFolder(page);
      } else if (links.includes('download-all')) {
        const zip = await download(page, session, join(dir, 'saved-all'), '#download-all');
        if (zip) {
          writeFileSync(join(dir, 'all.zip'), zip.bytes);
          made = unzipped(join(dir, 'all.zip')) || new Map([['a damaged .zip', zip.bytes]]);
          shown.zipName = zip.name;
        }
      } else if (links.includes('download')) {
        const saved = await download(page, session, join(dir, 'saved'));
        if (saved) {
          made = new Map([[saved.name, saved.bytes]]);
        }
      }
      return {...shown, made, button, links};
    }

    const compare = (what, shown, native) => {
      check(same(shown.out, native.out),
            `${what}: lines ${JSON.stringify(shown.out)} vs ${JSON.stringify(native.out)}`);
      check(same(shown.err, native.err),
            `${what}: warnings ${JSON.stringify(shown.err)} vs ${JSON.stringify(native.err)}`);
      check(same([...shown.made.keys()].sort(), [...native.made.keys()].sort()),
            `${what}: made ${[...shown.made.keys()]} vs ${[...native.made.keys()]}`);
      for (const [name, bytes] of native.made) {
        check(shown.made.get(name)?.equals(bytes), `${what}: ${name} is the tool's`);
      }
    };

    for (const [i, set] of sets.entries()) {
      // Where the browser can save into a folder, several outputs take the same names there.
      const saving = engine === 'chromium' && !set.single ? ['chosen, saved into a folder'] : [];
      for (const mode of set.modes || [...modes, ...saving]) {
        const what = `${set.what} (${mode})`;
        const dir = join(workDir, `set-${i}`, mode.replace(/\W+/g, '-'));
        try {
          const name = await give(set, mode, join(dir, 'page'));
          if (set.single && !folderMode(mode)) {
            check(/^\S+\.(dol|iso)$/.test(name) && name.endsWith(set.disc ? '.iso' : '.dol'),
                  `${what}: the name field holds ${name}`);
          }
          const native = runNative(set, folderMode(mode), join(dir, 'native'), name);
          const shown = await make(dir, mode.endsWith('folder'));
          compare(what, shown, native);
          // A run of several shows its outcome first and keeps each ROM's lines below.
          const last = native.out.at(-1);
          const count = Number((/ of ([\d,]+) ROMs/.exec(last || '') || [0, '1'])[1]
              .replace(/,/g, ''));
          check(shown.button === buttonText(count, set.disc),
                `${what}: the button said "${shown.button}" for ${count}`);
          if (shown.links.includes('download-all')) {
            check(shown.head[0] === last, `${what}: shown first ${JSON.stringify(shown.head)}`);
            check(shown.zipName === (set.disc ? 'kovrel-discs.zip' : 'kovrel-dols.zip'),
                  `${what}: the .zip saved as ${shown.zipName}`);
          }
        } catch (error) {
          check(false, `${what}: ${error.message.split('\n')[0]}`);
        }
      }
    }

    // One disc image in each region the page offers, against every spelling of it on the
    // command line; the regions must make different discs, or the table would show nothing.
    const discs = new Map();
    for (const pageRegion of ['usa', 'europe', 'japan']) {
      const set = {single: true, disc: true, name: 'game.iso', pageRegion,
                   files: [['Game.md', game]]};
      const dir = join(workDir, `region-${pageRegion}`);
      try {
        await give(set, 'chosen', join(dir, 'page'));
        const shown = await make(dir);
        discs.set(pageRegion, shown.made.get('game.iso'));
        for (const [spelt, region] of regions.filter(([, r]) => r === pageRegion)) {
          compare(`--region ${spelt} against ${region}`, shown,
                  runNative({...set, region: spelt}, false, join(dir, `native-${spelt}`),
                            'game.iso'));
        }
      } catch (error) {
        check(false, `the region ${pageRegion}: ${error.message.split('\n')[0]}`);
      }
    }
    check(new Set([...discs.values()].map((bytes) => bytes?.toString('base64'))).size === 3,
          'each region makes a disc of its own');
    watched(check);
  } finally {
    await browser.close();
  }
}

await inEngines(inBrowser);
