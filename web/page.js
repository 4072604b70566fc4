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
  const kDataFileName = 'kovrel.bin';

  const $ = (id) => document.getElementById(id);
  const datafileInput = $('datafile');
  const romInput = $('rom');
  const nameInput = $('name');
  const messages = $('messages');
  const result = $('result');

  // Index 0 the data file, 1 the ROM, as the module numbers them: null, the bytes, or the
  // error that reading them gave.
  const inputs = [null, null];
  const sizes = [0, 0];
  const reads = [Promise.resolve(), Promise.resolve()];
  const generations = [0, 0];  // a read that finishes after a newer choice is dropped
  let romName = '';
  let romUnpacked = null;  // what the browser unpacked of the chosen ROM, once it has
  let imageUrl = null;
  let changes = 0;  // a run waiting for its files is dropped once anything changes again

  const binary = Uint8Array.from(atob(KOVREL_WASM), (c) => c.charCodeAt(0));
  const module = createKovrel({wasmBinary: binary, print: () => {}, printErr: () => {}});

  const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) {
      c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    }
    return c;
  });
  function crc32(bytes, crc = 0) {
    let c = (crc ^ 0xFFFFFFFF) >>> 0;
    for (let i = 0; i < bytes.length; ++i) {
      c = crcTable[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
    }
    return (c ^ 0xFFFFFFFF) >>> 0;
  }

  // The ROM's name as a default output name that the one-word rule keeps whole.
  function defaultName(fileName) {
    const dot = fileName.lastIndexOf('.');
    const stem = (dot > 0 ? fileName.slice(0, dot) : fileName).replace(/[ \t\n\v\f\r]+/g, '_');
    const encoder = new TextEncoder();
    let kept = '';
    for (const ch of stem) {
      if (encoder.encode(kept + ch + '.dol').length > kNameLimit) {
        break;
      }
      kept += ch;
    }
    return (kept || 'kovrel') + '.dol';
  }

  function showLine(text, warning = false) {
    const p = document.createElement('p');
    p.textContent = text;
    if (warning) {
      p.className = 'warning';
    }
    messages.append(p);
  }

  function clearResult() {
    ++changes;
    messages.replaceChildren();
    result.replaceChildren();
    if (imageUrl) {
      URL.revokeObjectURL(imageUrl);
      imageUrl = null;
    }
  }

  function read(index, file, limit, info) {
    clearResult();
    inputs[index] = null;
    sizes[index] = file ? file.size : 0;
    if (index === 1) {
      romUnpacked = null;
    }
    info.textContent = '';
    const generation = ++generations[index];
    if (!file) {
      return;
    }
    const bytes = limit ? file.slice(0, limit) : file;
    reads[index] = bytes.arrayBuffer().then(
        (buffer) => {
          if (generations[index] !== generation) {
            return;
          }
          inputs[index] = new Uint8Array(buffer);
          if (index === 0) {
            info.textContent = file.size.toLocaleString('en') + ' bytes';
          } else {
            describeRom(generation, info);
          }
        },
        (error) => {
          if (generations[index] === generation) {
            inputs[index] = error;
            info.textContent = 'This file could not be read.';
          }
        });
  }

  // A call into the module over the page's inputs. Where the module finds something to
  // unpack (status 2), the browser unpacks it, once per ROM, and the call is made again.
  async function runModule(kovrel, call) {
    const state = () => Object.assign(kovrel, {
      inputs, sizes, crc32, texts: [nameInput.value, romName], lines: [], image: [], packed: [],
      unpacked: romUnpacked,
    });
    state();
    let status = call();
    if (status === 2) {
      const generation = generations[1];
      const unpacked = await unpack(kovrel.packedFormat, kovrel.packed);
      if (generation === generations[1]) {
        romUnpacked = unpacked;
      }
      state();
      kovrel.unpacked = unpacked;
      status = call();
    }
    return status;
  }

  // The plain ROM's size, CRC-32 and title, as the module finds them, or why it has none.
  async function describeRom(generation, info) {
    const kovrel = await module.catch(() => null);
    if (!kovrel || generations[1] !== generation) {
      return;
    }
    const status = await runModule(kovrel, () => kovrel._kovrel_describe());
    if (generations[1] !== generation) {
      return;
    }
    if (status !== 0) {
      info.textContent = kovrel.lines.map((line) => line.text).join(' ');
      return;
    }
    const {size, crc, title} = kovrel.rom;
    const figures = `Size ${size.toLocaleString('en')} bytes, CRC32 ` +
        crc.toString(16).toUpperCase().padStart(8, '0') +
        (size < kRomLimit ? '' : ' of the first 4 MiB, the part used');
    info.textContent = title ? `${figures}; title ${title}` : figures;
  }

  function chooseDataFile() {
    read(0, datafileInput.files[0], 0, $('datafileinfo'));
  }

  function chooseRom() {
    const file = romInput.files[0];
    romName = file ? file.name : '';
    if (file) {
      nameInput.value = defaultName(file.name);
    }
    read(1, file, kReadLimit, $('rominfo'));
  }

  async function create(event) {
    event.preventDefault();
    clearResult();
    const asked = changes;
    await Promise.all(reads);
    const started = await module.then((kovrel) => ({kovrel}), (error) => ({error}));
    if (asked !== changes) {
      return;  // a second click, or a new file or name, while this one waited
    }
    if ('error' in started) {
      showLine(`This browser could not start the DOL creator (${started.error}).`);
      return;
    }
    const {kovrel} = started;
    const status = await runModule(kovrel, () => kovrel._kovrel_create());
    if (asked !== changes) {
      return;
    }
    for (const line of kovrel.lines) {
      showLine(line.text, line.stream === 2);
    }
    if (status === 0) {
      const blob = new Blob(kovrel.image, {type: 'application/octet-stream'});
      imageUrl = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.id = 'download';
      link.href = imageUrl;
      link.download = kovrel.outputName;
      link.textContent = `Download ${kovrel.outputName} (${blob.size.toLocaleString('en')} bytes)`;
      result.append(link);
    }
    // The page keeps the inputs it was given and the image, and nothing else.
    Object.assign(kovrel, {inputs: null, texts: null, lines: null, image: null, packed: null,
                           unpacked: null});
  }

  // Raw deflate (format 0, a ZIP member's) or a gzip member (1), unpacked by the browser up to
  // the read limit; damaged when the browser finds the data not valid or cut short.
  async function unpack(format, pieces) {
    const stream = new Blob(pieces).stream().pipeThrough(
        new DecompressionStream(format === 0 ? 'deflate-raw' : 'gzip'));
    const reader = stream.getReader();
    const parts = [];
    let size = 0;
    let damaged = false;
    try {
      while (size < kReadLimit) {
        const {done, value} = await reader.read();
        if (done) {
          break;
        }
        parts.push(value);
        size += value.length;
      }
      if (size >= kReadLimit) {
        reader.cancel().catch(() => {});
      }
    } catch {
      damaged = true;
    }
    const bytes = new Uint8Array(Math.min(size, kReadLimit));
    let at = 0;
    for (const part of parts) {
      const piece = part.subarray(0, bytes.length - at);
      bytes.set(piece, at);
      at += piece.length;
    }
    return {bytes, damaged};
  }

  // A file dropped anywhere: the data file by its name, anything else as the ROM.
  function drop(event) {
    event.preventDefault();
    document.body.classList.remove('dropping');
    for (const file of event.dataTransfer.files) {
      const target = file.name.toLowerCase() === kDataFileName ? datafileInput : romInput;
      const list = new DataTransfer();
      list.items.add(file);
      target.files = list.files;
      (target === datafileInput ? chooseDataFile : chooseRom)();
    }
  }

  datafileInput.addEventListener('change', chooseDataFile);
  romInput.addEventListener('change', chooseRom);
  nameInput.addEventListener('input', clearResult);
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
