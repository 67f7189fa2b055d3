// Copies between two files that the kernel makes without a trip through user
// space. A join chooses the road; these are the roads there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "io/file.h"
#include "reelknit/error.h"

namespace reelknit {

/// One copy inside the kernel of up to `count` bytes from the current position
/// of file `from` to the current position of file `to`; both
/// positions move by the count copied. Like copy_file_range(2): it may copy
/// fewer bytes than asked, 0 at the end of `from`, and an interrupted call is
/// reported as such.
using RangeCopy = std::function<Result<std::size_t>(FileHandle from, FileHandle to, std::size_t count)>;

/// The system's in-kernel copy, or an empty function where the system has none.
RangeCopy system_range_copy();

/// The range copy a join uses: the system's in-kernel copy between two files
/// on a network file system (NFS, SMB, Ceph), whose server then copies the
/// bytes so that they never cross the network. Between other files it refuses
/// (EOPNOTSUPP) without a system call: on a local file system the kernel copies
/// through the page cache as well, and media data that lands at another offset
/// within a page than it had costs it about twice the CPU of the buffered copy
/// (bench/README.md). Empty where the system has no in-kernel copy.
RangeCopy offloaded_range_copy();

/// Makes `length` bytes of file `to`, from `to_offset` on, share the
/// blocks of file `from` at `from_offset` (a reflink): no byte is copied,
/// and no new block is taken until one file changes. Like ioctl(FICLONERANGE):
/// both offsets, and the length unless it reaches the end of `from`, lie on
/// block boundaries; the file positions do not move; a file system that cannot
/// share blocks, or files on two file systems, refuse it (EOPNOTSUPP, EXDEV,
/// EINVAL ...). Windows: FSCTL_DUPLICATE_EXTENTS_TO_FILE on a volume that
/// counts block references (ReFS, a Dev Drive).
using RangeClone = std::function<Status(FileHandle from, std::uint64_t from_offset, FileHandle to,
                                        std::uint64_t to_offset, std::uint64_t length)>;

/// The system's range clone (Linux: XFS, Btrfs, bcachefs, OpenZFS 2.2 and
/// others; Windows: ReFS and Dev Drives); an empty function where the system
/// has none (macOS: APFS clones whole files only).
RangeClone system_range_clone();

/// The answers of a system that cannot copy between these two files in the
/// kernel (no such call, different file systems, a pipe or device, a file
/// opened for appending, a seccomp filter): the buffered copy can still do
/// it, and it reports whatever real fault there is in its own words.
bool refuses_range_copy(const Error& error);

/// The block size a clone must keep the phase of on the file system of
/// file `handle`: what fstatfs and fstat report, never below 4096 (and
/// 4096 for a file without a handle). OpenZFS reports its record size. On
/// Windows the cluster size of a volume that clones, 4096 elsewhere, so that
/// a join lays its bytes out as it does on Linux.
std::uint64_t clone_granularity(FileHandle handle);

}  // namespace reelknit
