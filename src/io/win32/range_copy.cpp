// The copy and clone roads on Windows. There is no in-kernel copy between two
// open files; a volume that counts block references (ReFS, a Dev Drive)
// shares clusters between files with FSCTL_DUPLICATE_EXTENTS_TO_FILE.
#include <algorithm>

#include "io/range_copy.h"
#include "io/win32/win32_api.h"

namespace reelknit {
namespace {

// Not in every SDK's headers; the values are the system's.
constexpr DWORD SUPPORTS_BLOCK_REFCOUNTING = 0x08000000;  // FILE_SUPPORTS_BLOCK_REFCOUNTING
constexpr DWORD DUPLICATE_EXTENTS_TO_FILE = 0x00098344;   // FSCTL_DUPLICATE_EXTENTS_TO_FILE

struct DuplicateExtents {  // DUPLICATE_EXTENTS_DATA
  HANDLE file;
  LARGE_INTEGER source_offset;
  LARGE_INTEGER target_offset;
  LARGE_INTEGER byte_count;
};

bool clones_blocks(HANDLE handle) {
  DWORD flags = 0;
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
  return (flags & SUPPORTS_BLOCK_REFCOUNTING) != 0;
}

Result<std::uint64_t> size_of(HANDLE handle) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return win32::last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool set_size(HANDLE handle, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace

RangeCopy system_range_copy() { return {}; }

RangeCopy offloaded_range_copy() { return {}; }

bool refuses_range_copy(const Error&) { return true; }

RangeClone system_range_clone() {
  return [](FileHandle from, std::uint64_t from_offset, FileHandle to, std::uint64_t to_offset,
            std::uint64_t length) -> Status {
    const HANDLE target = win32::handle_of(to);
    if (!clones_blocks(target)) return win32::error_of(ERROR_NOT_SUPPORTED);
    // The clusters are shared into a range the target already has.
    REELKNIT_ASSIGN_OR_RETURN(const std::uint64_t size, size_of(target));
    const bool grown = size < to_offset + length;
    if (grown && !set_size(target, to_offset + length)) return win32::last_error();
    DuplicateExtents extents{};
    extents.file = win32::handle_of(from);
    extents.source_offset.QuadPart = static_cast<LONGLONG>(from_offset);
    extents.target_offset.QuadPart = static_cast<LONGLONG>(to_offset);
    extents.byte_count.QuadPart = static_cast<LONGLONG>(length);
    DWORD returned = 0;
    if (!::DeviceIoControl(target, DUPLICATE_EXTENTS_TO_FILE, &extents, sizeof extents, nullptr, 0, &returned,
                           nullptr)) {
      Error error = win32::last_error();
      // A refused clone changes nothing, the target's size included.
      if (grown) (void)set_size(target, size);
      return error;
    }
    return success();
  };
}

std::uint64_t clone_granularity(FileHandle handle) {
  constexpr std::uint64_t smallest = 4096;
  constexpr std::uint64_t largest = 1024 * 1024;
  // Only a volume that clones has a phase to keep: elsewhere the layout is
  // Linux's on a plain disk, so the same join gives the same bytes.
  if (!handle.valid() || !clones_blocks(win32::handle_of(handle))) return smallest;
  // The cluster size, which a clone's offsets and length must be whole multiples of.
  wchar_t path[MAX_PATH * 4];
  wchar_t root[MAX_PATH * 4];
  const DWORD length = ::GetFinalPathNameByHandleW(win32::handle_of(handle), path, MAX_PATH * 4, VOLUME_NAME_DOS);
  if (length == 0 || length >= MAX_PATH * 4 || !::GetVolumePathNameW(path, root, MAX_PATH * 4)) return smallest;
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD clusters = 0;
  if (!::GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters)) return smallest;
  const std::uint64_t cluster = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
  const std::uint64_t size = std::min(largest, std::max(smallest, cluster));
  std::uint64_t power = smallest;
  while (power < size) power *= 2;
  return power;
}

}  // namespace reelknit
