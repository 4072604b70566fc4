#include "cli/commandline.h"

#include <cstddef>
#include <functional>

#include "cli/messages.h"
#include "system/platform.h"

namespace kovrel {

namespace {

struct Option {
  const char* shortName;  // or nullptr
  const char* longName;
  std::string (*missing)();  // the line for an option whose value is missing; nullptr for a flag
  std::function<void(CommandLine&, const std::string&)> take;
};

// The options with a value, and the flags. Help and --version are answered where they stand.
const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"-o", "--output", messages::outputOptionLine,
       [](CommandLine& c, const std::string& v) { c.output = v; }},
      {"-d", "--output-dir", messages::outputDirOptionLine,
       [](CommandLine& c, const std::string& v) { c.outputDir = v; }},
      {"-r", "--recursive", nullptr,
       [](CommandLine& c, const std::string&) { c.recursive = true; }},
      {nullptr, "--disc", nullptr, [](CommandLine& c, const std::string&) { c.disc = true; }},
  };
  return table;
}

bool isHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h" || (platform::kSlashOptions && arg == "/?");
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  const std::string regionOption = "--region";
  const std::string patchOption = "--patch";
  std::vector<std::string> pending;
  bool optionsEnd = false;
  const auto fail = [&line](std::string problem) {
    line.problem = std::move(problem);
    return line;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The value of an option spelled `--name VALUE` or `--name=VALUE`, or of `-n VALUE`.
    const auto value = [&](const char* shortName, const std::string& longName,
                           std::optional<std::string>& taken) {
      if (arg == longName || (shortName != nullptr && arg == shortName)) {
        if (i + 1 < args.size()) {
          taken = args[++i];
        }
        return true;
      }
      if (arg.rfind(longName + "=", 0) == 0) {
        taken = arg.substr(longName.size() + 1);
        return true;
      }
      return false;
    };
    if (optionsEnd) {
      line.roms.push_back({arg, std::move(pending)});
      pending.clear();
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (isHelp(arg)) {
      line.request = CommandLine::Request::help;
      return line;
    }
    if (arg == "--version") {
      line.request = CommandLine::Request::version;
      return line;
    }
    std::optional<std::string> taken;
    if (value("-p", patchOption, taken)) {
      if (!taken) {
        return fail(messages::patchOptionLine(arg));
      }
      pending.push_back(*taken);
      continue;
    }
    if (value(nullptr, regionOption, taken)) {
      if (!taken) {
        return fail(messages::regionOptionLine());
      }
      const std::optional<Region> named = regionNamed(*taken);
      if (!named) {
        return fail(messages::unknownRegionLine(*taken));
      }
      line.region = *named;
      continue;
    }
    bool known = false;
    for (const Option& option : options()) {
      if (option.missing == nullptr) {
        known = arg == option.longName || (option.shortName != nullptr && arg == option.shortName);
        if (known) {
          option.take(line, {});
        }
      } else if (value(option.shortName, option.longName, taken)) {
        known = true;
        if (!taken) {
          return fail(option.missing());
        }
        option.take(line, *taken);
      }
      if (known) {
        break;
      }
    }
    if (!known) {
      // Anything else is a ROM, as it has always been, "-" and unknown options included.
      line.roms.push_back({arg, std::move(pending)});
      pending.clear();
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
