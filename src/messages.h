// The lines a run reports, in the command line's words, for every front end that shows
// them: the page says what the terminal says.
#ifndef KOVRELINJECTOR_MESSAGES_H
#define KOVRELINJECTOR_MESSAGES_H

#include <string>

#include "datafile.h"
#include "injection.h"
#include "outputname.h"

namespace kovrel::messages {

constexpr const char* kRomCut =
    "Warning: the ROM is larger than 4 MiB; only its first 0x400000 bytes were used.";

// " (reason)" for an errno-style code.
std::string reason(int error);
std::string versionLine(const DataFile::Header& header);
// Empty for NameStatus::ok.
std::string nameLine(NameStatus status);
std::string failureLine(const Failure& failure, const std::string& rompath,
                        const std::string& outname);
std::string successLine(const std::string& outname);

}  // namespace kovrel::messages

#endif
