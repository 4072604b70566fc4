// A rule of the project's own: every fenced block closes, and no line within it looks like
// the fence that should have closed it. "``` text" closes nothing (a closing fence takes no
// text), so the block runs on, and the next fence opens where one should close: half a document
// can render as code without any of markdownlint's own rules seeing it.
'use strict';

function* fencedBlocks(tokens) {
  for (const token of tokens) {
    if (token.type === 'codeFenced') {
      yield token;
    }
    yield* fencedBlocks(token.children);
  }
}

module.exports = {
  names: ['fences-close', 'KV001'],
  description: 'Fenced code blocks close, with a fence alone on its line',
  tags: ['code'],
  parser: 'micromark',
  function: (params, onError) => {
    for (const block of fencedBlocks(params.parsers.micromark.tokens)) {
      const fences = block.children.filter((t) => t.type === 'codeFencedFence');
      const opening = fences[0].children.find((t) => t.type === 'codeFencedFenceSequence').text;
      if (fences.length < 2) {
        onError({lineNumber: block.startLine, detail: `the ${opening} fence is never closed`,
                 context: params.lines[block.startLine - 1]});
      }
      for (const value of block.children.filter((t) => t.type === 'codeFlowValue')) {
        const text = value.text.trimStart();
        if (text.startsWith(opening) && text.slice(opening.length).replace(/^[`~]*/, '').trim()) {
          onError({lineNumber: value.startLine,
                   detail: `a ${opening} fence with text after it closes nothing`,
                   context: params.lines[value.startLine - 1]});
        }
      }
    }
  },
};
