/*
 * Gives the words for each file type used in messages. It also holds the interrupt-retrying read
 * that other reads build on, and an exact read that turns an early end into an error. Anything
 * that is not a regular file is refused by name.
 */
#include "io/file.h"

namespace reelknit {

const char* file_type_text(FileType type) {
  switch (type) {
    case FileType::Regular: return "a regular file";
    case FileType::Directory: return "a directory";
    case FileType::NamedPipe: return "a named pipe (FIFO)";
    case FileType::CharacterDevice: return "a character device";
    case FileType::BlockDevice: return "a block device";
    case FileType::Socket: return "a socket";
    case FileType::Other: return "not a regular file";
  }
  return "not a regular file";
}

Result<std::size_t> read_some_retrying(File& file, std::span<std::uint8_t> buffer) {
  for (;;) {
    auto n = file.read_some(buffer);
    // Anything but an interrupted call, a count of zero included, goes back to the caller.
    if (n || n.error().kind() != ErrorKind::Interrupted) return n;
  }
}

Error unexpected_eof() { return Error(ErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

Status read_exact(File& file, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    REELKNIT_ASSIGN_OR_RETURN(const std::size_t n, read_some_retrying(file, buffer));
    // Zero before the buffer is full means the file ended early.
    if (n == 0) return unexpected_eof();
    buffer = buffer.subspan(n);
  }
  return success();
}

Status refuse_unless_regular(const std::string& path, FileType type) {
  if (type == FileType::Regular) return success();
  if (type == FileType::Directory) return is_a_directory_error(path);
  return Error(ErrorKind::InvalidInput, path + ": is " + file_type_text(type) + ", not a regular file");
}

}  // namespace reelknit
