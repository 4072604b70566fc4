// Puts the page together as one file that works from the disk as well as from any host:
// the style, the module (its WebAssembly inside, as base64) and the page's script inline, each
// allowed by its hash in the page's Content-Security-Policy and nothing else allowed.
//
// node assemble.mjs page.html page.css page.js module.js module.wasm out/index.html
import {createHash} from 'node:crypto';
import {mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {dirname} from 'node:path';

const [template, style, page, glue, wasm, out] = process.argv.slice(2);
const read = (path) => readFileSync(path, 'utf8');
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

const css = read(style);
const refuse = (what) => {
  throw new Error(`${what}: the page cannot be put together`);
};
const script = `${read(glue)}\nconst KOVREL_WASM = "${readFileSync(wasm).toString('base64')}";\n${
    read(page)}`;
// Inline, the script must not close its own element.
if (/<\/script/i.test(script)) {
  refuse('a script holds </script');
}
const policy = [
  `default-src 'none'`,
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  `style-src ${hash(css)}`,
  `img-src 'none'`,
  `connect-src 'none'`,
  `form-action 'none'`,
  `base-uri 'none'`,
].join('; ');

const html = read(template).split('@POLICY@').join(policy);
// Replaced by position, so no `$` in the inserted text is taken for a pattern.
const at = (text, mark, value) => {
  const i = text.indexOf(mark);
  return text.slice(0, i) + value + text.slice(i + mark.length);
};
mkdirSync(dirname(out), {recursive: true});
writeFileSync(out, at(at(html, '@STYLE@', css), '@SCRIPT@', script));
