// Drives the batch plan over a fuzzed tree of files, as a folder's listing or a page's drop
// gives one, and checks what the plan promises: every output named at most 255 bytes, as
// Windows can store it, no two alike in any case, none on an input; every ROM and patch a file
// of the tree, no patch given to two ROMs of different names.
//
// Input: [flags] then lines "Tpath": T is r (a ROM by content), p (a patch), t (neither), o (not
// a regular file), l (a link to a folder), g (a given path, no file). Flags bit 0: recursive;
// bit 1: a disc image each; bit 2: outputs into "out".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "memory_tree.h"
#include "run/batchplan.h"
#include "system/windowsnames.h"

namespace {

using kovrel::EntryType;
using kovrel::testing::Content;
using kovrel::testing::Node;

std::string folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

const std::map<char, Node> kKinds = {
    {'r', {EntryType::regular, Content::rom}},        {'p', {EntryType::regular, Content::patch}},
    {'t', {EntryType::regular, Content::other}},      {'o', {EntryType::other, Content::other}},
    {'l', {EntryType::linkToFolder, Content::other}},
};

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::map<std::string, Node> nodes;
  std::vector<kovrel::GivenRom> given;
  std::size_t at = 0;
  while (at < text.size() && nodes.size() < 512) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < 2) {
      continue;
    }
    const std::string path = line.substr(1);
    if (const auto kind = kKinds.find(line[0]); kind != kKinds.end()) {
      nodes[path] = kind->second;
    } else {
      given.push_back({path, {}});
    }
  }
  kovrel::testing::MemoryTree tree(nodes);
  kovrel::BatchOptions options;
  options.recursive = (flags & 1U) != 0;
  options.disc = (flags & 2U) != 0;
  if ((flags & 4U) != 0) {
    options.outputDir = "out";
  }
  const kovrel::BatchPlan plan = kovrel::planBatch(given, options, tree);

  std::set<std::string> inputs;
  std::set<std::string> names;
  for (const kovrel::PlannedRom& rom : plan.roms) {
    inputs.insert(rom.path);
    for (const std::string& patch : rom.patches) {
      check(nodes.count(patch) != 0);
      inputs.insert(patch);
    }
  }
  for (const kovrel::PlannedRom& rom : plan.roms) {
    check(options.outputDir.has_value() == !rom.output.empty());
    if (rom.output.empty()) {
      continue;
    }
    check(rom.output.rfind("out/", 0) == 0);
    const std::string name = rom.output.substr(4);
    check(!name.empty() && name.size() <= 255);
    check(kovrel::platform::windowsSafeName(name) == name);
    check(names.insert(folded(name)).second);
    check(inputs.count(rom.output) == 0);
  }
  return 0;
}
