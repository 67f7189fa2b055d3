// A file as a POSIX descriptor, for the backend and for tests that open
// devices themselves.
#pragma once

#include "io/file.h"

namespace reelknit {

/// A file opened with open(2); closed on destruction if not closed before.
class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;
  Result<std::uint64_t> seek(SeekFrom target) override;
  Result<FileStatus> status() override;
  Status close() override;
  Status sync() override;
  FileHandle native_handle() const override { return FileHandle{fd_}; }

 private:
  int fd_;
};

/// The descriptor a handle holds.
inline int descriptor_of(FileHandle handle) { return static_cast<int>(handle.value); }

}  // namespace reelknit
