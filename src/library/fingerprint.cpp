/*
 * Computes a file's fingerprint: it opens the path as a regular file, takes the size from fstat,
 * then feeds FNV-1a the size's eight bytes, the leading bytes and, for large files, the trailing
 * bytes. Each read is done in full by pread at a fixed offset. text() renders the size and hash
 * pair for storage.
 */
#include "library/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/file.h"

namespace sonterra::library {

std::string Fingerprint::text() const {
    // Sixteen hex digits, a dash, sixteen more and the terminator fit in 40 bytes.
    char buf[40];
    const int n =
        std::snprintf(buf, sizeof buf, "%llx-%016llx", static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(hash));
    return std::string(buf, static_cast<std::size_t>(n));
}

namespace fingerprint {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Reads exactly buf.size() bytes at `offset`.
Result<void, std::error_code> read_exact(int fd, std::vector<char>& buf, off_t offset) {
    std::size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n =
            ::pread(fd, buf.data() + done, buf.size() - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            // A read interrupted by a signal is retried at the same position instead of failing.
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        if (n == 0) return fail(std::make_error_code(std::errc::io_error));  // the file shrank
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<Fingerprint, std::error_code> of_file(const std::filesystem::path& path) {
    auto fd = core::open_regular_file(path);
    if (!fd) return fail(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail(last_error());
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::uint64_t hash = kOffsetBasis;
    char size_bytes[8];
    // Least significant byte first, so the hash does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    hash = fnv1a(hash, std::string_view(size_bytes, 8));

    // A file under 64 KiB is hashed whole; an empty one adds only its size.
    std::vector<char> buf(static_cast<std::size_t>(size < kEdgeBytes ? size : kEdgeBytes));
    if (auto r = read_exact(fd->get(), buf, 0); !r) return fail(r.error());
    hash = fnv1a(hash, std::string_view(buf.data(), buf.size()));

    // For 1,000,000 bytes the tail read starts at 934,464; files of 128 KiB or less skip it.
    if (size > 2 * kEdgeBytes) {
        buf.resize(kEdgeBytes);
        if (auto r = read_exact(fd->get(), buf, static_cast<off_t>(size - kEdgeBytes)); !r) {
            return fail(r.error());
        }
        hash = fnv1a(hash, std::string_view(buf.data(), buf.size()));
    }
    return Fingerprint{size, hash};
}

}  // namespace fingerprint
}  // namespace sonterra::library
