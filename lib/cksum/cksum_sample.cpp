#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cksum/cksum.h"
#include "error/error.h"
#include "raii.h"

namespace {
constexpr long kSampleBytes = 4;
// Fixed samples of files that have no bytes to read; lists carry these.
constexpr long kBlkPos = 117, kBlkSum = 2552;
constexpr long kChrPos = 130, kChrSum = 1814;
constexpr long kFifoPos = 51, kFifoSum = 1824;
constexpr long kEmptySum = 2767;

// read until count bytes or the end of the file.
long ReadFull(int fd, unsigned char* buf, long count) {
    long got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, buf + got, static_cast<size_t>(count - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}
}  // namespace

int CksumSample(const char* szPath, long* plPosition, long* plSum, long* plSize) {
    struct stat st {};
    if (!szPath || ::lstat(szPath, &st) != 0) return VERR_STAT;

    const auto fixed = [&](long pos, long sum, long size) {
        *plPosition = pos;
        *plSum = sum;
        *plSize = size;
        return 0;
    };
    if (S_ISBLK(st.st_mode)) return fixed(kBlkPos, kBlkSum, 0);
    if (S_ISCHR(st.st_mode)) return fixed(kChrPos, kChrSum, 0);
    if (S_ISFIFO(st.st_mode)) return fixed(kFifoPos, kFifoSum, 0);

    const long size = st.st_size;
    if (size == 0) return fixed(0, kEmptySum, 0);

    long offset = *plPosition < 0 ? ::random() % size : *plPosition - size;
    if (offset < 0) return VERR_OFFSET;
    // A link's sample is its offset alone: nothing is read through it.
    if (S_ISLNK(st.st_mode)) return fixed(offset, offset, size);

    UniqueFd fd(::open(szPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!fd) return VERR_OPEN;
    // Keep four bytes in the file where there is room for them.
    if (offset + 3 >= size) {
        if (offset <= 3)
            offset = size < kSampleBytes ? 0 : size - kSampleBytes;
        else
            offset -= kSampleBytes;
    }
    if (::lseek(fd.get(), offset, SEEK_SET) < 0) return VERR_SEEK;

    unsigned char buf[kSampleBytes] = {0, 0, 0, 0};
    const long want = size < kSampleBytes ? size : kSampleBytes;
    if (ReadFull(fd.get(), buf, want) != want) return VERR_READ;

    return fixed(offset, static_cast<long>(buf[0]) + buf[1] + buf[2] + buf[3], size);
}
