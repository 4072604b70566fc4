#include "cli/commandline.h"

#include <cctype>
#include <cstddef>
#include <functional>

#include "run/messages.h"
#include "system/platform.h"

namespace kovrel {

namespace {

// The words read so far: the patches wait for the ROM they come before.
struct Parsing {
  CommandLine line;
  std::vector<std::string> patches;
};

struct Option {
  char shortName;  // or 0
  const char* longName;
  std::string (*missing)();  // the line for an option whose value is missing; nullptr for a flag
  std::function<void(Parsing&, const std::string&)> take;
};

// The options: a value, or none for a flag. Help and --version are answered where they stand.
const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {'o', "--output", messages::outputOptionLine,
       [](Parsing& p, const std::string& v) { p.line.output = v; }},
      {'d', "--output-dir", messages::outputDirOptionLine,
       [](Parsing& p, const std::string& v) { p.line.outputDir = v; }},
      {'r', "--recursive", nullptr,
       [](Parsing& p, const std::string&) { p.line.recursive = true; }},
      {0, "--disc", nullptr, [](Parsing& p, const std::string&) { p.line.disc = true; }},
      {0, "--swiss", nullptr, [](Parsing& p, const std::string&) { p.line.swiss = true; }},
      {'p', "--patch", messages::patchOptionLine,
       [](Parsing& p, const std::string& v) { p.patches.push_back(v); }},
      {0, "--kovrel", messages::kovrelOptionLine,
       [](Parsing& p, const std::string& v) { p.line.dataFile = v; }},
      {0, "--fix-checksum", nullptr,
       [](Parsing& p, const std::string&) { p.line.fixChecksum = true; }},
      {0, "--banner", messages::bannerOptionLine,
       [](Parsing& p, const std::string& v) { p.line.banner = v; }},
      {0, "--art", messages::artOptionLine,
       [](Parsing& p, const std::string& v) { p.line.artDir = v; }},
      {0, "--art-kind", messages::artKindOptionLine,
       [](Parsing& p, const std::string& v) {
         std::string kind;
         for (const char c : v) {
           kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         }
         if (kind != "boxart" && kind != "title" && kind != "snap") {
           p.line.problem = messages::artKindOptionLine();
           return;
         }
         p.line.artKind = kind;
       }},
      {'h', "--help", nullptr,
       [](Parsing& p, const std::string&) { p.line.request = CommandLine::Request::help; }},
      {0, "--version", nullptr,
       [](Parsing& p, const std::string&) { p.line.request = CommandLine::Request::version; }},
      {0, "--region", messages::regionOptionLine,
       [](Parsing& p, const std::string& v) {
         const std::optional<Region> named = regionNamed(v);
         if (!named) {
           p.line.problem = messages::unknownRegionLine(v);
           return;
         }
         p.line.region = *named;
         p.line.regionGiven = true;
       }},
  };
  return table;
}

// A long option by its whole name or, as getopt_long takes them, by a beginning only it has.
// Sets `ambiguous` to the names a shared beginning could be.
const Option* longOption(const std::string& name, std::vector<std::string>& ambiguous) {
  std::vector<const Option*> begun;
  for (const Option& option : options()) {
    if (name == option.longName) {
      return &option;
    }
    if (std::string(option.longName).rfind(name, 0) == 0) {
      begun.push_back(&option);
    }
  }
  if (begun.size() == 1) {
    return begun.front();
  }
  for (const Option* option : begun) {
    ambiguous.emplace_back(option->longName);
  }
  return nullptr;
}

const Option* shortOption(char name) {
  for (const Option& option : options()) {
    if (option.shortName != 0 && option.shortName == name) {
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  Parsing parsing;
  CommandLine& line = parsing.line;
  std::vector<std::string>& pending = parsing.patches;
  bool optionsEnd = false;
  const auto fail = [&line](std::string problem) {
    line.problem = std::move(problem);
    return line;
  };
  const auto rom = [&line, &pending](const std::string& path) {
    line.roms.push_back({path, std::move(pending)});
    pending.clear();
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnd && platform::kSlashOptions && arg == "/?") {
      line.request = CommandLine::Request::help;
      return line;
    }
    // "-" alone is a name like any other.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      rom(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      std::vector<std::string> ambiguous;
      const Option* option = longOption(name, ambiguous);
      if (option == nullptr) {
        return fail(ambiguous.empty() ? messages::unrecognizedOptionLine(name)
                                      : messages::ambiguousOptionLine(name, ambiguous));
      }
      if (option->missing == nullptr) {
        if (equals != std::string::npos) {
          return fail(messages::optionTakesNoValueLine(option->longName));
        }
        option->take(parsing, {});
        continue;
      }
      if (equals == std::string::npos && i + 1 >= args.size()) {
        return fail(option->missing());
      }
      const std::string value = equals != std::string::npos ? arg.substr(equals + 1) : args[++i];
      if (value.empty()) {
        return fail(option->missing());
      }
      option->take(parsing, value);
    } else {
      // Short options as getopt takes them: flags together (-r), a value joined (-oNAME) or next.
      for (std::size_t at = 1; at < arg.size(); ++at) {
        const Option* option = shortOption(arg[at]);
        if (option == nullptr) {
          return fail(messages::invalidOptionLine(arg[at]));
        }
        if (option->missing == nullptr) {
          option->take(parsing, {});
          continue;
        }
        if (at + 1 == arg.size() && i + 1 >= args.size()) {
          return fail(option->missing());
        }
        const std::string value = at + 1 < arg.size() ? arg.substr(at + 1) : args[++i];
        if (value.empty()) {
          return fail(option->missing());
        }
        option->take(parsing, value);
        break;
      }
    }
    // Help and --version are answered where they stand; an error before them stands.
    if (!line.problem.empty() || line.request != CommandLine::Request::run) {
      return line;
    }
  }
  if (!pending.empty()) {
    // `game.md -p fix.ips`: with one ROM, a patch after it is still its own.
    if (line.roms.size() != 1) {
      return fail(messages::patchNotFollowedLine(pending.front()));
    }
    for (std::string& patch : pending) {
      line.roms.front().patches.push_back(std::move(patch));
    }
  }
  return line;
}

}  // namespace kovrel
