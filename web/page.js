// The page around the module: it reads the chosen files, hands them to the module's run and
// offers the image it gives back. Everything stays in this tab.
'use strict';
(() => {
  // The ROM area's size and one byte more, to tell whether the ROM is cut.
  const kRomLimit = 0x400000 + 1;
  // An archive is read whole (its directory is at its end), up to the largest the module
  // takes and a byte more; so is what it unpacks to.
  const kReadLimit = (64 << 20) + 1;
  const kNameLimit = 63;  // bytes of UTF-8
  // What the batch plan looks at of a file whose name does not say what it is: enough for a
  // ROM's header in any copier's layout.
  const kHeadLimit = 64 << 10;
  // And of an archive's end: its end record behind a comment of up to 64 KiB, and its directory.
  const kTailLimit = 128 << 10;
  // A picture's file is read up to the largest the tool reads and a byte more; what its image
  // data unpacks to, up to the most a picture of the largest sides holds (16-bit RGBA, a filter
  // byte a row) and a byte more.
  const kPictureLimit = (64 << 20) + 1;
  const kPictureDataLimit = 4096 * (1 + 4096 * 8) + 1;
  const kDataFileName = 'kovrel.bin';
  // The download of all outputs of a run of several ROMs.
  const zipName = () => (swissBox.checked ? 'kovrel-swiss.zip' :
                         makesDiscs() ? 'kovrel-discs.zip' : 'kovrel-dols.zip');

  const $ = (id) => document.getElementById(id);
  const datafileInput = $('datafile');
  const romInput = $('rom');
  const nameInput = $('name');
  const romInfo = $('rominfo');
  const patchInput = $('patch');
  const pictureInput = $('picture');
  const discBox = $('disc');
  const swissBox = $('swiss');
  const previewCanvas = $('preview');
  const messages = $('messages');
  const result = $('result');

  // A chosen file as the page holds it: `bytes` is null while it is read, then the bytes or
  // the error that reading them gave. A ROM also has its name field, the line that shows what
  // it is, and what the browser unpacked of it once it has; a file chosen again gets a new
  // one, and what is still under way for the old one is dropped.
  const noFile = () => ({file: null, bytes: null, size: 0, read: Promise.resolve(),
                         dropped: false});
  let datafile = noFile();
  let picture = noFile();  // the one ROM's picture, for a disc image's banner
  let roms = [];
  // A batch's plan: its lines, how many it passed over, and the kind. One ROM's has its lines.
  let batch = null;
  let planLines = [];
  let chosen = null;  // the files chosen or dropped, planned again when asked
  let urls = [];
  let changes = 0;  // a run waiting for its files is dropped once anything changes again
  // The run going on, if any: what it was started with, and whether Stop was pressed. The
  // choices are locked meanwhile, and a change that gets through anyway is undone.
  let running = null;

  // Whether the name (its first word, as the run takes it) makes a disc image.
  const namesDisc = (name) => /\.(iso|gcm)$/i.test(name.trim().split(/\s/)[0]);
  // A batch makes what the box asks for; one ROM what its name says.
  const makesDiscs = () => !swissBox.checked && (batch ? batch.disc : namesDisc(nameInput.value));
  const outputWord = (count) => (swissBox.checked ?
      (count === 1 ? 'DOL with its banner' : 'DOLs with banners') : makesDiscs() ?
      (count === 1 ? 'disc image' : 'disc images') : (count === 1 ? 'DOL' : 'DOLs'));
  const isDataFile = (entry) => entry.file.name.toLowerCase() === kDataFileName;

  const binary = Uint8Array.from(atob(KOVREL_WASM), (c) => c.charCodeAt(0));
  const module = createKovrel({wasmBinary: binary, print: () => {}, printErr: () => {}});

  // A default output name that the one-word rule keeps whole, ending as the disc box asks.
  function defaultName(fileName) {
    const dot = fileName.lastIndexOf('.');
    const stem = (dot > 0 ? fileName.slice(0, dot) : fileName).replace(/[ \t\n\v\f\r]+/g, '_');
    const encoder = new TextEncoder();
    const ending = discBox.checked ? '.iso' : '.dol';
    let kept = '';
    for (const ch of stem) {
      if (encoder.encode(kept + ch + ending).length > kNameLimit) {
        break;
      }
      kept += ch;
    }
    return (kept || 'kovrel') + ending;
  }

  function showWhatIsMade() {
    const count = batch ? roms.length : 1;
    $('create').textContent = count === 1 ? `Create the ${outputWord(1)}` :
        `Create ${count.toLocaleString('en')} ${outputWord(count)}`;
    $('savelabel').textContent = `Save the ${outputWord(2)}`;
    nameInput.placeholder = discBox.checked ? 'kovrel.iso' : 'kovrel.dol';
    $('namefield').hidden = swissBox.checked || roms.length > 1 || Boolean(batch);
    showPreview();
  }

  // The one ROM's banner, drawn by the module a moment after the last change, three times its
  // size: with a disc image or Swiss's DOL to make, and never during a run.
  let previewTimer = null;
  function showPreview() {
    clearTimeout(previewTimer);
    const rom = roms.length === 1 && (makesDiscs() || swissBox.checked) ? roms[0] : null;
    $('previewfield').hidden = !rom;
    if (!rom) {
      previewCanvas.removeAttribute('aria-busy');
      return;
    }
    previewCanvas.setAttribute('aria-busy', 'true');
    previewTimer = setTimeout(() => drawPreview(rom), 150);
  }

  async function drawPreview(rom) {
    const asked = previewTimer;
    const kovrel = await module.catch(() => null);
    const drawn = kovrel && await exclusive(async () => {
      await Promise.all([rom.allRead, rom.patch.read, picture.read]);
      if (running || asked !== previewTimer || rom !== roms[0]) {
        return null;
      }
      const loaded = rom.read === null;  // a folder's ROM, read for the run only
      await (loaded ? loading(rom) : null);
      const status = await runModule(kovrel, rom, () => kovrel._kovrel_preview());
      const shown = status === 0 ? kovrel.preview : null;
      Object.assign(kovrel, {inputs: null, texts: null, lines: null, preview: null});
      if (loaded && !running) {
        release(rom);
      }
      return shown;
    });
    if (asked !== previewTimer || running) {
      return;
    }
    previewCanvas.removeAttribute('aria-busy');
    $('previewfield').hidden = !drawn;
    if (!drawn) {
      return;
    }
    const big = new ImageData(288, 96);
    for (let i = 0; i < big.data.length; i += 4) {
      const x = Math.floor(i / 4 % 288 / 3);
      const y = Math.floor(i / 4 / 288 / 3);
      big.data.set(drawn.subarray((y * 96 + x) * 4, (y * 96 + x) * 4 + 4), i);
    }
    previewCanvas.getContext('2d').putImageData(big, 0, 0);
    const art = pictureOf(rom);
    previewCanvas.setAttribute('aria-label', `The banner ${swissBox.checked ?
        'Swiss will show beside the DOL' : 'the disc image will carry'}: ` +
        `the game's name from ${rom.path || rom.file.name}` +
        (art ? ` beside the picture ${art.path}` : '') +
        ` for the ${$('region').selectedOptions[0].textContent} region`);
  }

  function showLine(text, warning = false, into = messages, before = null) {
    const p = document.createElement('p');
    p.textContent = text;
    if (warning) {
      p.className = 'warning';
    }
    into.insertBefore(p, before);
    return p;
  }

  function clearResult() {
    ++changes;
    messages.replaceChildren();
    messages.removeAttribute('aria-busy');
    result.replaceChildren();
    for (const url of urls) {
      URL.revokeObjectURL(url);
    }
    urls = [];
  }

  // Reads the file, up to `limit` bytes when there is one, into `held`; then `done`.
  function read(held, limit, done) {
    clearResult();
    if (!held.file) {
      return;
    }
    const bytes = limit ? held.file.slice(0, limit) : held.file;
    held.read = bytes.arrayBuffer().then(
        (buffer) => {
          held.bytes = new Uint8Array(buffer);
          if (!held.dropped) {
            done();
          }
        },
        (error) => {
          held.bytes = error;
          if (!held.dropped) {
            held.info.textContent = 'This file could not be read.';
          }
        });
  }

  // A call into the module over the data file and one ROM (or none) with its patch. Where the
  // module finds something to unpack (status 2), the browser unpacks it, once per ROM and
  // archive, and the call is made again. The ROM's archive is unpacked twice in a run (to check
  // it whole, then to read it): the same packed bytes take the same result.
  async function runModule(kovrel, rom, call, taken = []) {
    const patches = rom ? [...rom.patches, ...(rom.patch.file ? [rom.patch] : [])] : [];
    const state = () => Object.assign(kovrel, {
      inputs: [datafile.bytes, rom ? rom.bytes : null, ...patches.map((p) => p.bytes)],
      sizes: [datafile.size, rom ? rom.size : 0, ...patches.map((p) => p.size)],
      texts: [rom ? rom.fixedName || rom.name.value : nameInput.value,
              rom ? rom.path || rom.file.name : '', ...patches.map((p) => p.path || p.file.name)],
      picture: pictureOf(rom), taken, lines: [], image: [], packed: [], bannerFile: null,
      swiss: running ? running.swiss : swissBox.checked,
      unpacked: rom ? rom.unpacked : [],
      region: running ? running.region : $('region').value,
      fixChecksum: running ? running.fixChecksum : $('fixchecksum').checked,
    });
    state();
    let status = call();
    while (status === 2) {
      const key = `${kovrel.packedFormat}:` +
          kovrel.packed.reduce((sum, piece) => sum + piece.length, 0) + ':' +
          kovrel.packedCrc;
      rom.unpackedByKey[key] = rom.unpackedByKey[key] ||
          await unpack(kovrel.packedFormat, kovrel.packed);
      rom.unpacked[kovrel.packedSlot] = rom.unpackedByKey[key];
      state();
      status = call();
    }
    return status;
  }

  // The disc's picture: the one ROM's field, as --banner's, or the plan's NAME.png.
  function pictureOf(rom) {
    if (rom && rom.single && picture.file) {
      return {bytes: picture.bytes, size: picture.size, path: picture.file.name, banner: true};
    }
    const held = rom && rom.art;
    return held && held.file ?
        {bytes: held.bytes, size: held.size, path: held.path || held.file.name, banner: false} :
        null;
  }

  // One use of the module's state at a time; a run waits for the others to end.
  let moduleBusy = Promise.resolve();
  function exclusive(use) {
    const done = moduleBusy.then(use);
    moduleBusy = done.catch(() => {});
    return done;
  }

  // The plain ROM's size, CRC-32 and title, as the module finds them, or why it has none.
  async function describeRom(rom) {
    const kovrel = await module.catch(() => null);
    if (!kovrel || rom.dropped || !(rom.bytes instanceof Uint8Array)) {
      return;  // one not read says so already
    }
    const {status, lines, described} = await exclusive(async () => ({
      status: await runModule(kovrel, rom, () => kovrel._kovrel_describe()),
      lines: kovrel.lines, described: kovrel.rom}));
    if (rom.dropped) {
      return;
    }
    if (status !== 0) {
      rom.info.textContent = lines.map((line) => line.text).join(' ');
      return;
    }
    const {size, crc, title} = described;
    const figures = `Size ${size.toLocaleString('en')} bytes, CRC32 ` +
        crc.toString(16).toUpperCase().padStart(8, '0') +
        (size < kRomLimit ? '' : ' of the first 4 MiB, the part used');
    rom.info.textContent = title ? `${figures}; title ${title}` : figures;
  }

  function chooseDataFile() {
    const file = datafileInput.files[0];
    datafile.dropped = true;
    datafile = {...noFile(), file, size: file ? file.size : 0, info: $('datafileinfo')};
    datafile.info.textContent = '';
    const held = datafile;
    read(held, 0, () => {
      held.info.textContent = held.file.size.toLocaleString('en') + ' bytes';
    });
  }

  function choosePicture() {
    const file = pictureInput.files[0] || null;
    picture.dropped = true;
    picture = {...noFile(), file, size: file ? file.size : 0, info: $('pictureinfo')};
    picture.info.textContent = '';
    const held = picture;
    read(held, kPictureLimit, () => {
      held.info.textContent = held.file.size.toLocaleString('en') + ' bytes';
    });
    showPreview();
    // The plan says whether the ROM's own picture gives way to it.
    const rom = roms.length === 1 && roms[0].single ? roms[0] : null;
    if (rom && chosen) {
      rom.planned = module.then((kovrel) => planFiles(kovrel, ...planInputs())).then(
          ({lines}) => {
            if (roms[0] === rom) {
              planLines = lines;
            }
          }, () => {});
    }
  }

  // One ROM's default name: after its last patch, as a hack is known by it, or the ROM.
  const nameAfter = (rom) =>
    defaultName((rom.patch.file || (rom.patches.at(-1) || rom).file).name);

  // A patch applied after those chosen with the ROM: the ROM is described again as patched.
  function choosePatch(rom) {
    const file = rom.patchInput.files[0] || null;
    rom.patch.dropped = true;
    rom.patch = {...noFile(), file, size: file ? file.size : 0, info: rom.patchInfo};
    rom.patchInfo.textContent = '';
    rom.unpacked = [];
    rom.unpackedByKey = {};
    rom.name.value = nameAfter(rom);
    showWhatIsMade();
    if (rom.fixedName && chosen) {
      // Swiss's folder is named after the patch, as the plan names it with the patch among the
      // files; the patch is still applied as the field's.
      const [files, given, others] = planInputs();
      const extra = file ? [{path: file.name, file}] : [];
      rom.planned = module.then((kovrel) => planFiles(kovrel, [...files, ...extra],
                                                      [...given, ...extra.map((e) => e.path)],
                                                      others))
          .then(({plan}) => {
            rom.fixedName = plan.length === 1 ? plan[0].name : rom.fixedName;
          }, () => {});
    }
    const held = rom.patch;
    const described = () => rom.allRead.then(() => describeRom(rom));
    if (!file) {
      clearResult();
      described();
      return;
    }
    read(held, kReadLimit, () => {
      held.info.textContent = held.file.size.toLocaleString('en') + ' bytes';
      described();
    });
  }

  function chooseRoms() {
    const found = [...romInput.files].map((file) => ({path: file.name, file}));
    chooseFiles(found, found.map((entry) => entry.path));
  }

  // A file's first bytes for the plan's look; with its size where they are all of it, or with
  // its last bytes, where an archive's directory is.
  async function readHead({file}) {
    const head = new Uint8Array(await file.slice(0, kHeadLimit).arrayBuffer());
    if (head.length === file.size) {
      head.size = file.size;
    } else if (/\.(zip|7z)$/i.test(file.name)) {
      head.tail = new Uint8Array(await file.slice(Math.max(kHeadLimit, file.size - kTailLimit))
          .arrayBuffer());
      head.size = file.size;
    }
    return head;
  }

  // The files by their paths: the module plans them as the command line's -r and -d do, asking
  // for the first bytes of those whose names do not say what they are, and what an archive's
  // first bytes unpack to.
  const planFiles = (...inputs) => exclusive(() => planNow(...inputs));
  async function planNow(kovrel, files, given, others) {
    const heads = files.map(() => null);
    const unpacked = {};
    let status;
    let planned;
    do {
      Object.assign(kovrel, {paths: files.map((f) => f.path), given, others, heads, wanted: [],
                             packs: {}, packed: [], unpacked, plan: [], lines: [],
                             disc: discBox.checked, swiss: swissBox.checked,
                             banner: Boolean(picture.file),
                             fromFolder: false});
      status = kovrel._kovrel_plan();
      const {wanted, packs} = kovrel;
      planned = {plan: kovrel.plan, lines: kovrel.lines, fromFolder: kovrel.fromFolder};
      await Promise.all([
        ...wanted.map((i) => readHead(files[i]).then((head) => { heads[i] = head; },
                                                     () => { heads[i] = new Uint8Array(0); })),
        ...Object.entries(packs).map(([slot, {format, pieces}]) =>
          unpack(format, pieces, kHeadLimit).catch(() => ({bytes: new Uint8Array(0),
                                                            damaged: true}))
              .then((result) => { unpacked[slot] = result; }))]);
    } while (status === 2);
    Object.assign(kovrel, {paths: null, given: null, others: null, heads: null, wanted: null,
                           packs: null, packed: null, unpacked: null, plan: null, lines: null,
                           disc: null, swiss: null, banner: null, fromFolder: null});
    return planned;
  }

  // Files or folders chosen or dropped: kovrel.bin among them (the one nearest the top) is the
  // data file, which the plan passes over. Several ROMs are named by the plan; one ROM (not in a
  // folder) takes the name, patch and picture fields besides what the plan gave it.
  function chooseFiles(found, given) {
    if (found.length === 0) {
      // Nothing chosen: the page is as it was at first.
      for (const held of roms.flatMap(heldOf)) {
        held.dropped = true;
      }
      ++changes;
      chosen = null;
      roms = [];
      batch = null;
      planLines = [];
      $('names').replaceChildren();
      for (const field of ['namefield', 'patchfield', 'picturefield']) {
        $(field).hidden = false;
      }
      romInfo.textContent = '';
      showWhatIsMade();
      showSaving();
      clearResult();
      return Promise.resolve();
    }
    const depth = (entry) => entry.path.split('/').length;
    const datafiles = found.filter(isDataFile).sort((a, b) => depth(a) - depth(b));
    if (datafiles.length > 0) {
      const transfer = new DataTransfer();
      transfer.items.add(datafiles[0].file);
      datafileInput.files = transfer.files;
      chooseDataFile();
    }
    chosen = {files: found, given, others: datafiles.length > 0 ? [datafiles[0].path] : []};
    return planChosen();
  }

  // The files, those given that hold files, and the data file's path.
  function planInputs() {
    const {files, given, others} = chosen;
    return [files, given.filter((path) => files.some((entry) =>
      entry.path === path || entry.path.startsWith(path + '/'))), others];
  }

  async function planChosen() {
    for (const held of roms.flatMap(heldOf)) {
      held.dropped = true;
    }
    const asked = ++changes;
    const {files} = chosen;
    const kovrel = await module.catch(() => null);
    if (!kovrel || asked !== changes) {
      return;
    }
    const {plan, lines, fromFolder} = await planFiles(kovrel, ...planInputs());
    if (asked !== changes) {
      return;
    }
    const single = plan.length === 1 && !fromFolder;
    $('names').replaceChildren();
    $('patchfield').hidden = plan.length > 1 || fromFolder;
    $('picturefield').hidden = $('patchfield').hidden;
    patchInput.value = '';
    $('patchinfo').textContent = '';
    romInfo.textContent = '';
    batch = null;
    planLines = lines;
    // A batch's files are read only when the run reaches them: a collection need not fit in
    // memory.
    const held = (entry, info) => ({...noFile(), file: entry.file, size: entry.file.size,
                                    path: entry.path, info, read: null});
    if (single) {
      const [planned] = plan;
      const rom = {...held(files[planned.rom], romInfo), unpacked: [], unpackedByKey: {},
                   patch: noFile(), single: true, name: nameInput, patchInput,
                   patchInfo: $('patchinfo'), fixedName: swissBox.checked ? planned.name : null,
                   patches: planned.patches.map((n) => held(files[n], romInfo)),
                   art: planned.art === null ? null : held(files[planned.art], romInfo)};
      rom.patchInput.onchange = () => choosePatch(rom);
      roms = [rom];
      nameInput.value = nameAfter(rom);
      const reads = [rom, ...rom.patches, ...(rom.art ? [rom.art] : [])].map((file) => {
        read(file, file === rom.art ? kPictureLimit : kReadLimit, () => {});
        return file.read;
      });
      rom.allRead = Promise.all(reads);
      rom.allRead.then(() => describeRom(rom));
      if (rom.patches.length > 0 || rom.art) {
        showPlan();
      }
    } else if (plan.length === 0) {
      roms = [];
      romInfo.textContent = lines.length > 0 ? lines.at(-1).text : '';
    } else {
      batch = {lines, skipped: lines.filter((l) => l.stream === 2).length, disc: discBox.checked,
               fromFolder};
      const count = plan.length.toLocaleString('en');
      romInfo.textContent = (fromFolder ? `${count} ROM${plan.length === 1 ? '' : 's'} from ` +
                                          'the folder' : `${count} ROMs among the chosen files`) +
          `: one ${outputWord(1)} each, named as the list below shows.`;
      roms = plan.map((planned) => {
        const patches = planned.patches.map((n) => held(files[n]));
        return {...held(files[planned.rom]), unpacked: [], unpackedByKey: {}, patch: noFile(),
                patches,
                // A DOL has no banner: its picture is not read, nor shown in the plan.
                art: planned.art === null ||
                     !(swissBox.checked || /\.(iso|gcm)$/i.test(planned.name)) ? null :
                     held(files[planned.art]),
                fixedName: planned.name};
      });
      showPlan();
    }
    showWhatIsMade();
    showSaving();
    if (!single) {
      clearResult();
    }
  }

  // The plan as a list closed until it is opened, so that the button stays in sight however
  // large the folder; its lines are made when it is first opened.
  function showPlan() {
    const details = document.createElement('details');
    details.id = 'plan';
    const summary = document.createElement('summary');
    summary.textContent = !batch ? 'The files that go with the ROM' :
        roms.length === 1 ? `The ROM and the ${outputWord(1)} it makes` :
        `The ${roms.length.toLocaleString('en')} ROMs and the ${outputWord(1)} each makes`;
    const list = document.createElement('ol');
    details.append(summary, list);
    details.addEventListener('toggle', () => {
      if (!details.open || list.childElementCount > 0) {
        return;
      }
      list.append(...roms.map((rom) => {
        const item = document.createElement('li');
        item.textContent = rom.path + (rom.patches.length ?
            ` with ${rom.patches.map((p) => p.path).join(', ')}` : '') +
            (rom.art ? `; picture ${rom.art.path}` : '') +
            (rom.fixedName ? ` \u2192 ${rom.fixedName}` : '');
        return item;
      }));
    });
    $('names').append(details);
  }

  // Several DOLs go into a folder the user picks where the browser can write into one, else
  // into one .zip; the choice is offered where there is one to make.
  function showSaving() {
    $('savefield').hidden = roms.length < (swissBox.checked ? 1 : 2) || !canSaveIntoFolder();
  }

  const canSaveIntoFolder = () => typeof window.showDirectoryPicker === 'function';

  // Reads a file the run has reached, up to the read limit: its bytes, or the error.
  async function load(held) {
    await held.file.slice(0, kReadLimit).arrayBuffer().then(
        (buffer) => { held.bytes = new Uint8Array(buffer); },
        (error) => { held.bytes = error; });
  }

  // A ROM's files as the run reads them: the ROM, its patches and its picture.
  const heldOf = (rom) => [rom, ...rom.patches, ...(rom.art ? [rom.art] : [])];
  const loading = (rom) =>
    rom.loading = rom.loading || Promise.all(heldOf(rom).map(load));

  function release(rom) {
    rom.loading = null;
    for (const held of heldOf(rom)) {
      held.bytes = null;
    }
    rom.unpacked = [];
    rom.unpackedByKey = {};
  }

  function offer(blob, name, id, text) {
    const url = URL.createObjectURL(blob);
    urls.push(url);
    const link = document.createElement('a');
    link.id = id;
    link.href = url;
    link.download = name;
    link.textContent = `${text} (${blob.size.toLocaleString('en')} bytes)`;
    result.append(link);
  }

  // What the browser refuses to hold or read for want of room: said as such, never as damage.
  class OutOfRoom extends Error {}
  const isOutOfRoom = (error) => error instanceof RangeError ||
      ['QuotaExceededError', 'NotReadableError'].includes(error && error.name);

  // Whether the browser kept the blob's bytes: one it could not store fails on every read.
  const kept = (blob) => blob.size === 0 ? Promise.resolve(true) :
      blob.slice(blob.size - 1).arrayBuffer().then(() => true, () => false);

  // The DOLs of a run of several, each kept as it is made: in one .zip the module writes,
  // each member moved into a blob at once so that the browser may keep it out of the tab's
  // memory. The data file's chunks are deflated once and held as one blob each, which every
  // member refers to; the ROM is stored and the fill is one short block.
  const kChecksAhead = 3;
  function zipSaver(kovrel, each) {
    const drop = (count) => {
      for (let n = count * each; n > 0; --n) {
        kovrel._kovrel_zip_drop();
      }
    };
    const parts = [];
    const checking = [];  // the members made whose blobs are not known to be kept yet
    let failed = null;
    const now = new Date();
    kovrel._kovrel_zip_begin(
        Math.max(0, now.getFullYear() - 1980) << 9 | (now.getMonth() + 1) << 5 | now.getDate(),
        now.getHours() << 11 | now.getMinutes() << 5 | now.getSeconds() >> 1);
    // The oldest member's check: where its blob was not kept, it and every member after it
    // leave the .zip, whose offsets run on from it.
    async function checkOldest() {
      const oldest = checking.shift();
      if (!failed && !await oldest.kept) {
        failed = {name: oldest.name, where: oldest.where, error: new OutOfRoom()};
        drop(checking.length + 1);
        parts.length = oldest.part;
        checking.length = 0;
      }
    }
    return {
      zipped: true,
      // A member's blob is checked while the next ones are made, since the browser takes a
      // while to say whether it kept one; a failure found then ends the run at that member.
      async add(name, image, where) {
        if (failed) {
          drop(1);
          return failed;
        }
        const blob = new Blob(image);
        const fresh = kovrel.newPieces.splice(0);
        checking.push({name, where, part: parts.length,
                       kept: Promise.all([blob, ...fresh].map(kept)).then((k) => k.every(Boolean))});
        parts.push(blob);
        while (checking.length > kChecksAhead && !failed) {
          await checkOldest();
        }
        return failed || {savedAs: name};
      },
      async settle() {
        while (checking.length > 0) {
          await checkOldest();
        }
        return {kept: parts.length, failed};
      },
      async finish(made) {
        kovrel.image = [];
        const ended = kovrel._kovrel_zip_end() === 0;
        const blob = new Blob([...parts, ...kovrel.image], {type: 'application/zip'});
        kovrel.image = null;
        if (!made) {
          return null;
        }
        if (!ended || !await kept(blob)) {
          return roomLine(zipName(), null);
        }
        offer(blob, zipName(), 'download-all', made === 1 ?
            `Download the ${outputWord(1)} as ${zipName()}` :
            `Download all ${made} ${outputWord(made)} as ${zipName()}`);
        return null;
      },
    };
  }

  // The DOLs written into a folder the user picked, under the plan's names; a name the folder
  // holds already is kept, and the DOL takes `NAME (2).dol`. The browser writes a file at
  // about a sixth of the speed it writes several, so a few are kept on their way at once.
  const kWritesUnderWay = 8;
  function folderSaver(folder) {
    const present = (name) => folder.getFileHandle(name).then(
        () => true,
        (error) => (error.name === 'NotFoundError' ? false :
                    error.name === 'TypeMismatchError' ? true : Promise.reject(error)));
    const underWay = new Set();
    const claimed = new Set();  // names taken by writes not finished yet
    let failed = null;  // the first write that failed: its name, where it was, and the error
    let kept = 0;
    async function save(into, savedAs, bytes) {
      const file = await into.getFileHandle(savedAs, {create: true});
      const writable = await file.createWritable();
      try {
        await writable.write(bytes);
        await writable.close();
      } catch (error) {
        await writable.abort().catch(() => {});
        throw error;
      }
    }
    const failure = () => ({...failed, error: isOutOfRoom(failed.error) ? new OutOfRoom() :
                                                                         failed.error});
    // A DOL for Swiss, NAME/default.dol, with its banner beside it: a folder NAME there already
    // is the game's own, whose two files are replaced; a file NAME makes it `NAME (2)`. Both are
    // written before the next, and the DOL is taken out again where its banner is not kept.
    async function addFolder(name, image, where, banner) {
      await Promise.all(underWay);
      if (failed) {
        return failure();
      }
      const slash = name.indexOf('/');
      const [stem, dol] = [name.slice(0, slash), name.slice(slash + 1)];
      let savedAs = stem;
      try {
        let into = null;
        for (let n = 2; !into; ++n) {
          into = await folder.getDirectoryHandle(savedAs, {create: true}).catch((error) => {
            if (error.name !== 'TypeMismatchError') {
              throw error;
            }
            savedAs = `${stem} (${n})`;
            return null;
          });
        }
        await save(into, dol, new Blob(image));
        await save(into, 'opening.bnr', banner).catch(async (error) => {
          await into.removeEntry(dol).catch(() => {});
          throw error;
        });
        ++kept;
      } catch (error) {
        failed = failed || {name, where, error};
        return failure();
      }
      return {savedAs: savedAs === stem ? name : savedAs, folder: stem};
    }
    return {
      // Starts the DOL's write, once fewer than kWritesUnderWay are; what it resolves to is
      // the name it is saved under, or the failure of a write begun earlier or of this one.
      async add(name, image, where, banner) {
        if (banner) {
          return addFolder(name, image, where, banner);
        }
        while (underWay.size >= kWritesUnderWay && !failed) {
          await Promise.race(underWay);
        }
        if (failed) {
          return failure();
        }
        // One buffer writes faster than the pieces or a blob of them.
        const bytes = new Uint8Array(image.reduce((sum, piece) => sum + piece.length, 0));
        image.reduce((at, piece) => (bytes.set(piece, at), at + piece.length), 0);
        const dot = name.lastIndexOf('.');
        let savedAs = name;
        try {
          for (let n = 2; claimed.has(savedAs) || await present(savedAs); ++n) {
            savedAs = `${name.slice(0, dot)} (${n})${name.slice(dot)}`;
          }
        } catch (error) {
          failed = failed || {name, where, error};
          return failure();
        }
        claimed.add(savedAs);
        const writing = save(folder, savedAs, bytes).then(() => ++kept, (error) => {
          failed = failed || {name, where, error};
        }).finally(() => {
          underWay.delete(writing);
          claimed.delete(savedAs);
        });
        underWay.add(writing);
        return {savedAs};
      },
      // Waits for every write: how many were saved, and the first that failed, if one did.
      async settle() {
        await Promise.all(underWay);
        return {kept, failed: failed ? failure() : null};
      },
      async finish(made) {
        return !made ? null : `${made === 1 ? `The ${outputWord(1)} is` :
                                              `The ${made} ${outputWord(made)} are`} saved ` +
            `in the folder ${folder.name}.`;
      },
    };
  }

  // A DOL the browser did not keep: the run stops there.
  function lostLine({name, where, error}) {
    return error instanceof OutOfRoom ? roomLine(name, where) :
        `This browser could not save ${name} (${where}: ${error.message}); the run stopped there.`;
  }

  function roomLine(name, where) {
    return `The browser ran out of room to keep ${name}${where ? ` (${where})` : ''}: it was ` +
        (where ? 'not kept, and the run stopped there. ' : 'not kept. ') + (canSaveIntoFolder() ?
        `Save the ${outputWord(2)} into a folder, or make fewer ROMs at a time.` :
        'Make fewer ROMs at a time, or use a browser that can save into a folder.');
  }

  // Lets the page draw and take clicks between ROMs, at most every 50 ms: a timer would wait
  // 4 ms at least each time.
  let breathed = 0;
  function breathe() {
    if (performance.now() - breathed < 50) {
      return Promise.resolve();
    }
    return new Promise((done) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        breathed = performance.now();
        done();
      };
      channel.port2.postMessage(null);
    });
  }

  function lock(locked, several) {
    $('choices').disabled = locked;
    $('create').disabled = locked;
    $('stop').hidden = !(locked && several);
    $('stop').disabled = false;
    $('progress').hidden = !(locked && several);
  }

  function showProgress(kovrel, number, count) {
    Object.assign(kovrel, {lines: []});
    kovrel._kovrel_progress(number, count);
    $('bar').max = count;
    $('bar').value = number - 1;
    $('progresstext').textContent = kovrel.lines[0].text;
    kovrel.lines = null;
  }

  // Builds every chosen ROM's DOL in turn, one image at a time in the module. One ROM's lines
  // and its download come as the command line's would; a run of several keeps each DOL as it
  // is made, shows its outcome first, then what was refused or skipped, and every ROM's lines
  // in the command line's order in a part closed until it is opened.
  async function create(event) {
    event.preventDefault();
    if (running) {
      return;  // a second click: the run goes on
    }
    const several = roms.length > 1;
    // Swiss's folders are saved as several DOLs are, however many.
    const saving = several || (swissBox.checked && roms.length > 0);
    // The folder is asked for at once, while the click still lets the page ask.
    let folder = null;
    if (saving && canSaveIntoFolder() && $('savefolder').checked) {
      try {
        folder = await window.showDirectoryPicker({id: 'kovrel-dols', mode: 'readwrite'});
      } catch (error) {
        if (error.name !== 'AbortError') {
          clearResult();
          showLine(`This browser could not open a folder to save into (${error.message}).`);
        }
        return;
      }
    }
    clearResult();
    const asked = changes;
    running = {stop: false, region: $('region').value, fixChecksum: $('fixchecksum').checked,
               disc: discBox.checked, swiss: swissBox.checked};
    lock(true, several);
    messages.setAttribute('aria-busy', 'true');
    try {
      await createAll(asked, several, saving, folder);
    } finally {
      running = null;
      lock(false, several);
      messages.removeAttribute('aria-busy');
      showPreview();  // one asked for during the run was not drawn
    }
  }

  async function createAll(asked, several, saving, folder) {
    await Promise.all([datafile.read, picture.read, ...roms.flatMap((rom) =>
      [rom.patch.read, rom.planned, ...heldOf(rom).map((held) => held.read)]), moduleBusy]);
    const started = await module.then((kovrel) => ({kovrel}), (error) => ({error}));
    if (asked !== changes) {
      return;  // a new file or name while this one waited
    }
    if ('error' in started) {
      showLine(`This browser could not start the DOL creator (${started.error}).`);
      return;
    }
    const {kovrel} = started;
    const run = roms.length > 0 ? roms : [null];
    let log = messages;
    if (several) {
      const details = document.createElement('details');
      details.id = 'log';
      const summary = document.createElement('summary');
      summary.textContent = 'Every ROM\u2019s lines';
      log = document.createElement('div');
      details.append(summary, log);
      messages.append(details);
    }
    const say = (line) => showLine(line.text, line.stream === 2, log);
    for (const line of batch ? batch.lines : planLines) {
      say(line);
    }
    if (chosen && roms.length === 0) {
      return;  // the plan's lines say why nothing is made
    }
    const saver = !saving ? null : folder ? folderSaver(folder) :
        zipSaver(kovrel, running.swiss ? 2 : 1);
    if (saver && saver.zipped && datafile.bytes instanceof Uint8Array) {
      // The data file's chunks, deflated a slice at a time before the first member.
      Object.assign(kovrel, {inputs: [datafile.bytes], sizes: [datafile.size]});
      while (kovrel._kovrel_zip_prepare() === 1) {
        await breathe();
      }
      Object.assign(kovrel, {inputs: null, sizes: null});
    }
    const refused = [];
    const taken = [];
    const shown = [];  // what a run of several shows before its lines
    let made = 0;
    const stopped = () => `Stopped: ${made} of ${run.length} ROMs made into ${outputWord(2)}; ` +
        'the rest were not begun.';
    let ended = null;  // why the run stopped before its end, or what to say of it
    for (const [i, rom] of run.entries()) {
      if (running.stop) {
        ended = stopped;
        break;
      }
      if (several) {
        showProgress(kovrel, i + 1, run.length);
      }
      let status;
      try {
        if (rom && rom.read === null) {
          // The next ROM is read while this one is made.
          await loading(rom);
          if (run[i + 1] && run[i + 1].read === null && !running.stop) {
            loading(run[i + 1]);
          }
          if (heldOf(rom).some((held) => held.bytes instanceof RangeError)) {
            throw new OutOfRoom();
          }
        }
        status = await runModule(
            kovrel, rom,
            () => kovrel._kovrel_create(i + 1, run.length, rom && rom.fixedName ? 1 : 0,
                                        saver && saver.zipped ? 1 : 0), taken);
      } catch (error) {
        if (!(error instanceof OutOfRoom)) {
          throw error;
        }
        ended = roomLine(rom.path || rom.file.name, `ROM ${i + 1} of ${run.length}`);
        break;
      }
      const lines = kovrel.lines;
      lines.forEach(say);
      if (status !== 0 && rom) {
        refused.push(rom.path || rom.file.name);
        shown.push(...lines.filter((line) => !line.text.startsWith('Kovrel version ')));
      }
      if (status === 0) {
        const name = kovrel.outputName;
        taken.push(name);
        if (!saver) {
          offer(new Blob(kovrel.image, {type: 'application/octet-stream'}), name, 'download',
                `Download ${name}`);
          ++made;
        } else {
          const saved = await saver.add(name, kovrel.image, `ROM ${i + 1} of ${run.length}`,
                                        kovrel.bannerFile);
          if (saved.error) {
            ended = lostLine(saved);
          } else {
            if (saved.savedAs !== name) {
              say({text: `Saved as ${saved.savedAs}, since the folder holds a ` +
                         `${saved.folder || name} already.`,
                   stream: 1});
            }
          }
        }
      }
      // The page keeps the inputs it was given and what it made, and nothing else.
      Object.assign(kovrel, {inputs: null, texts: null, taken: null, lines: null, image: null,
                             packed: null, unpacked: null, bannerFile: null});
      if (rom && rom.read === null) {
        release(rom);
      }
      if (ended || status === 3) {
        break;  // nothing more of the run can be made
      }
      if ((batch || running.swiss) && i + 1 === run.length) {
        Object.assign(kovrel, {given: refused, lines: []});
        kovrel._kovrel_summary(taken.length, run.length, batch ? batch.skipped :
                               planLines.filter((line) => line.stream === 2).length,
                               running.swiss ? 2 : batch.disc ? 1 : 0);
        kovrel.lines.forEach(say);
        shown.unshift({...kovrel.lines[0], summary: true});
        Object.assign(kovrel, {given: null, lines: null});
      }
      await breathe();
    }
    // A ROM read ahead of a run that ended first.
    for (const rom of run) {
      if (rom && rom.loading) {
        await rom.loading;
        release(rom);
      }
    }
    if (!saver) {
      return;
    }
    const settled = await saver.settle();
    made = settled.kept;
    if (settled.failed && !ended) {
      ended = lostLine(settled.failed);
    }
    if (!several) {
      // One ROM's lines stay as they came, with what became of its folder after them.
      for (const text of [ended, await saver.finish(made)].filter(Boolean)) {
        showLine(text);
      }
      return;
    }
    if (ended) {
      shown.unshift({text: ended === stopped ? stopped() : ended, stream: 1, summary: true});
    }
    {
      const said = await saver.finish(made);
      if (said) {
        shown.splice(ended || batch ? 1 : 0, 0, {text: said, stream: 1});
      }
    }
    const first = messages.firstChild;
    for (const line of [...shown, ...(batch ? batch.lines : [])]) {
      const p = showLine(line.text, line.stream === 2, messages, first);
      if (line.summary) {
        p.classList.add('summary');
      }
    }
  }

  // Raw deflate (format 0, a ZIP member's), a gzip member (1) or a zlib stream (2, a PNG's
  // image data), unpacked by the browser up to the read limit (a picture's, for a PNG); damaged
  // when the browser finds the data not valid, cut short, or followed by more.
  async function unpack(format, pieces, limit = format === 2 ? kPictureDataLimit : kReadLimit) {
    const stream = new Blob(pieces).stream().pipeThrough(
        new DecompressionStream(['deflate-raw', 'gzip', 'deflate'][format]));
    const reader = stream.getReader();
    const parts = [];
    let size = 0;
    let damaged = false;
    try {
      while (size < limit) {
        const {done, value} = await reader.read();
        if (done) {
          break;
        }
        parts.push(value);
        size += value.length;
      }
      if (size >= limit) {
        reader.cancel().catch(() => {});
      }
    } catch (error) {
      // Data that does not inflate is a TypeError; a read the browser could not make is its own.
      if (!(error instanceof TypeError) && isOutOfRoom(error)) {
        throw new OutOfRoom();
      }
      damaged = true;
    }
    const bytes = new Uint8Array(Math.min(size, limit));
    let at = 0;
    for (const part of parts) {
      const piece = part.subarray(0, bytes.length - at);
      bytes.set(piece, at);
      at += piece.length;
    }
    return {bytes, damaged};
  }

  // What a dropped folder holds, each file with its path in the drop, and the drop's own
  // entries (folders and files) as the command line's arguments would be.
  async function walkEntries(entries) {
    const found = [];
    const walk = async (entry) => {
      if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batchOfEntries = await new Promise((resolve, reject) =>
            reader.readEntries(resolve, reject)).catch(() => []);
          if (batchOfEntries.length === 0) {
            break;
          }
          for (const child of batchOfEntries) {
            await walk(child);
          }
        }
      } else if (entry.isFile) {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject))
            .catch(() => null);
        if (file) {
          found.push({path: entry.fullPath.replace(/^\/+/, ''), file});
        }
      }
    };
    for (const entry of entries) {
      await walk(entry);
    }
    return {found, given: entries.map((entry) => entry.fullPath.replace(/^\/+/, ''))};
  }

  // Files dropped anywhere: the data file by its name, all the others as the ROMs; a folder
  // among them is taken whole.
  function drop(event) {
    event.preventDefault();
    document.body.classList.remove('dropping');
    if (running) {
      $('progresstext').textContent += ' Stop the run before choosing other files.';
      return;
    }
    // The entries must be had while the event lasts.
    const entries = [...(event.dataTransfer.items || [])]
        .map((item) => item.webkitGetAsEntry ? item.webkitGetAsEntry() : null)
        .filter((entry) => entry);
    if (entries.some((entry) => entry.isDirectory)) {
      walkEntries(entries).then(({found, given}) => chooseFiles(found, given));
      return;
    }
    const files = [...event.dataTransfer.files];
    if (files.length === 0) {
      return;
    }
    // The data file alone is the data file's field's, and the ROMs chosen stay.
    if (files.every((file) => file.name.toLowerCase() === kDataFileName)) {
      const transfer = new DataTransfer();
      transfer.items.add(files[0]);
      datafileInput.files = transfer.files;
      chooseDataFile();
      return;
    }
    // Shown in the ROM field, as if chosen there; the data file is taken from among them.
    const shown = new DataTransfer();
    files.filter((file) => file.name.toLowerCase() !== kDataFileName)
        .forEach((file) => shown.items.add(file));
    romInput.files = shown.files;
    const found = files.map((file) => ({path: file.name, file}));
    chooseFiles(found, found.map((entry) => entry.path));
  }

  datafileInput.addEventListener('change', chooseDataFile);
  pictureInput.addEventListener('change', choosePicture);
  // A batch is planned again; one ROM's name follows the box (a typed .gcm stays a disc's).
  // The box and Swiss's exclude each other, as --disc and --swiss do.
  discBox.addEventListener('change', () => {
    if (running) {
      discBox.checked = running.disc;
      return;
    }
    const wasSwiss = swissBox.checked;
    swissBox.checked = swissBox.checked && !discBox.checked;
    clearResult();
    if (batch || (chosen && wasSwiss)) {
      planChosen();
      return;
    }
    showSaving();
    const name = nameInput.value;
    if (discBox.checked && /\.dol$/i.test(name)) {
      nameInput.value = name.slice(0, -4) + '.iso';
    } else if (!discBox.checked && /\.iso$/i.test(name)) {
      nameInput.value = name.slice(0, -4) + '.dol';
    }
    showWhatIsMade();
  });
  // Swiss's folders are named by the plan, one ROM's too.
  swissBox.addEventListener('change', () => {
    if (running) {
      swissBox.checked = running.swiss;
      return;
    }
    discBox.checked = discBox.checked && !swissBox.checked;
    clearResult();
    if (chosen) {
      planChosen();
      return;
    }
    showWhatIsMade();
    showSaving();
  });
  romInput.addEventListener('change', chooseRoms);
  $('folder').addEventListener('change', () => {
    const found = [...$('folder').files].map((file) => ({path: file.webkitRelativePath, file}));
    chooseFiles(found, [...new Set(found.map((entry) => entry.path.split('/')[0]))]);
  });
  nameInput.addEventListener('input', () => {
    clearResult();
    showWhatIsMade();
  });
  // The run goes on with the region it began with, whatever reaches the locked field.
  $('region').addEventListener('change', () => {
    if (running) {
      $('region').value = running.region;
      return;
    }
    clearResult();
    showPreview();
  });
  $('fixchecksum').addEventListener('change', showPreview);
  $('stop').addEventListener('click', () => {
    if (running) {
      running.stop = true;
      $('stop').disabled = true;
      $('progresstext').textContent += ' Stopping after this ROM.';
    }
  });
  $('form').addEventListener('submit', create);
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) {
      document.body.classList.remove('dropping');
    }
  });
  document.addEventListener('drop', drop);
})();
