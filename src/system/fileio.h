// File policy in one place: how files are opened, read, written and closed, every
// failure kept with its errno, and the guard that keeps the output off the inputs.
#ifndef KOVRELINJECTOR_FILEIO_H
#define KOVRELINJECTOR_FILEIO_H

#include <cstdint>
#include <string>
#include <vector>

#include "rom/stream.h"
#include "system/platform.h"

namespace kovrel {

// Opens the null device on any of descriptors 0-2 that is closed, so that no file opened later
// takes its place: the name would be read from the ROM, or the messages written into the
// image. Call before opening anything; false when even the null device cannot be had.
// Also makes the descriptors carry bytes unchanged, and a broken pipe or a file-size limit an
// error to report.
bool guardStandardDescriptors();

// Writes all `size` bytes to descriptor `fd`, through short and interrupted writes.
Result writeAll(int fd, const unsigned char* src, std::size_t size);

class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool isOpen() const { return fd_ >= 0; }
  // 0 or the errno of a failed close; closing a closed handle does nothing.
  int close();
  // 0, or the errno that telling what the open file is gave.
  int describe(platform::FileInfo& info) const;

 protected:
  int fd_ = -1;
  friend class OutputFile;  // copies from an input in the kernel
};

class InputFile : public FileHandle, public Source {
 public:
  // 0 or an errno; a directory is refused with EISDIR, as reading it would be.
  int open(const char* path);
  // Returned for a file that is no longer a regular file.
  static constexpr int kNotRegular = -1;
  // Opens a file that a folder listed as regular: without waiting, so that a FIFO or a device
  // put in its place since cannot hang the run, and refused with kNotRegular unless the file
  // opened is still a regular file. 0, an errno or kNotRegular.
  int openRegular(const char* path);
  ReadResult read(unsigned char* dst, std::size_t capacity) override;
  // Asks the file system where it can, so a regular file is not read any further.
  ReadResult finish(std::uint64_t offset) override;
  std::optional<std::uint64_t> size() override;
  int seekTo(std::uint64_t offset) override;
  // A regular file of 1 to `bound` bytes, as it is now.
  std::unique_ptr<Mapping> mapPrivately(std::uint64_t bound) override;

 private:
  // Takes `fd` from an open of a closed handle (-1 with errno set), and refuses what may not
  // be read.
  int adopt(int fd, bool regularOnly);
};

// Outputs refused before anything is written.
enum class Refusal {
  none,
  input,          // the name reaches one of the inputs
  device,         // the name reaches a device, which would swallow the image (Windows)
  earlier,        // the name reaches a file this run has already made
  standardInput,  // the name reaches standard input's file, which the run reads or waits on
  messages,       // the name reaches a file the run's lines are written to
};

// Which of the standard streams a file is, or which ones a run writes its lines to.
struct StandardStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// The standard streams open on `file` (described, or identified by a name), told by identity
// whatever name or link reached it: a regular file, a pipe or FIFO, or a terminal. A device that
// keeps nothing written to it (/dev/null) is no stream's file here, as sharing it does no harm.
StandardStreams streamsOn(const platform::FileInfo& file);

struct CreateResult {
  Refusal refusal = Refusal::none;
  int error = 0;
  bool ok() const { return refusal == Refusal::none && error == 0; }
};

// Where an output is written.
enum class Placement {
  // The file of that name, created or truncated: what a failed run wrote stays there.
  inPlace,
  // A new file in the same folder, which takes the name only once it is whole, so that the name
  // holds the old file or the new one, never part of one. A device or a FIFO of that name, and
  // the file a standard stream is open on (/dev/stdout), are written in place, since nothing
  // may take their names.
  replacing,
  // The same for a name the run made itself in an output folder, where a FIFO is replaced too:
  // nobody is waiting on it, and opening it would wait for ever.
  replacingInFolder,
};

class OutputFile : public FileHandle, public Sink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output neither committed nor discarded is discarded.
  ~OutputFile() override;

  // Creates or truncates `path`, unless it is one of `inputs` under any name (a symbolic
  // or hard link, another spelling): the check is made on the opened file, before it is
  // truncated, so no input can be lost. The inputs are named by their identities, taken up
  // front, so that none of them need be held open. Where the system has devices that pose as file
  // names (Windows), those are refused too. So is any of `made`, the files a run made
  // before: like cp, a run never writes over what it has just created. Nor is standard input's
  // file, nor the file of a stream in `lines`, the streams the run's lines are written to. The
  // checks are made on the file the name reaches before anything is opened, and again on the
  // file opened in place; replacing, nothing of that file is opened.
  CreateResult create(const char* path, const std::vector<platform::FileInfo>& inputs,
                      const std::vector<platform::FileInfo>& made = {},
                      Placement placement = Placement::inPlace,
                      const StandardStreams& lines = {false, true, true});
  // The file a successful create opened; `regular` is false for a pipe or a device, which
  // a later output may take again. Replacing, it is the file that takes the name.
  const platform::FileInfo& file() const { return file_; }
  Result write(const unsigned char* src, std::size_t size) override;
  // Many copies of the block per system call.
  Result writeRepeated(const unsigned char* block, std::size_t size, std::uint64_t count) override;
  // In the kernel from an InputFile, by the fastest copy the system has; once the kernel
  // refuses, plain copies take over for the rest of the run.
  std::uint64_t transferFrom(Source& source, std::uint64_t size) override;
  // Ends an output that is whole: closes it and, replacing, gives it its name. 0, or the errno
  // of the close or the rename, after which the new file is gone as by discard().
  int commit();
  // Ends an output that failed: closes it and, replacing, removes the new file, so that the
  // name keeps what it held.
  void discard();

 private:
  CreateResult createBeside(const char* path, const platform::FileInfo* replaced);

  platform::KernelCopy kernelCopy_ = platform::kFirstKernelCopy;
  platform::FileInfo file_;
  std::string temporary_;  // the new file's name until it takes its own; empty in place
  std::string final_;
};

// Whether the two are the same file, whatever paths or links reached them.
bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b);

}  // namespace kovrel

#endif
