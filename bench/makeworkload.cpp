// Writes a benchmark workload into a folder: kovrel.bin with chunks of the given sizes
// and a ROM of the given size. Content is pseudo-random up to SPARSE bytes of each file;
// past that the files are extended as holes, so a 1 GiB ROM costs no disk.
//
//   makeworkload FOLDER C0 C1 C2 ROMSIZE [SPARSE]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rom/bigendian.h"

namespace {

bool writeFile(const std::string& path, const std::vector<unsigned char>& head, std::uint64_t size,
               std::uint32_t seed, std::uint64_t sparse) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    return false;
  }
  bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  std::vector<unsigned char> block(1 << 20);
  std::uint32_t state = seed;
  const std::uint64_t dense = std::min(size, std::max<std::uint64_t>(sparse, head.size()));
  for (std::uint64_t at = head.size(); ok && at < dense;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), dense - at));
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 1664525U + 1013904223U;
      block[i] = static_cast<unsigned char>(state >> 24);
    }
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    at += n;
  }
  ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    (void)std::fputs("usage: makeworkload FOLDER C0 C1 C2 ROMSIZE [SPARSE]\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const std::uint64_t c0 = std::strtoull(argv[2], nullptr, 0);
  const std::uint64_t c1 = std::strtoull(argv[3], nullptr, 0);
  const std::uint64_t c2 = std::strtoull(argv[4], nullptr, 0);
  const std::uint64_t rom = std::strtoull(argv[5], nullptr, 0);
  const std::uint64_t sparse = argc == 7 ? std::strtoull(argv[6], nullptr, 0) : UINT64_MAX;

  std::vector<unsigned char> header(16, 0);
  kovrel::writeBe32(static_cast<std::uint32_t>(c0), header.data());
  kovrel::writeBe32(static_cast<std::uint32_t>(c1), &header[4]);
  kovrel::writeBe32(static_cast<std::uint32_t>(c2), &header[8]);
  header[12] = 1;
  header[14] = 1;
  const bool ok = writeFile(folder + "/kovrel.bin", header, 16 + c0 + c1 + c2, 1, sparse) &&
                  writeFile(folder + "/game.md", {}, rom, 2, sparse);
  if (!ok) {
    std::perror("makeworkload");
    return 1;
  }
  return 0;
}
