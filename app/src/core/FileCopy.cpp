/*
 * Copies one file by the cheapest route that works. On Linux, copyInKernel() tries a block-sharing
 * clone, then copy_file_range in steps of up to 1 GiB, and the buffered copy runs only when that
 * reports unsupported before anything was written. On other systems the buffered copy is the only
 * route. Whatever fails, the partly written destination is removed.
 */
#include "FileCopy.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// Through a buffer, from where both files stand now.
QString copyThroughBuffer(QFile& from, QFile& to) {
    // One 1 MiB buffer reused for every read; it is left uninitialised because each read
    // overwrites the part that is written out.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = from.read(buffer.data(), buffer.size());
        if (read < 0) {
            return from.errorString();
        }
        if (read == 0) {
            return QString();
        }
        if (to.write(buffer.constData(), read) != read) {
            return to.errorString();
        }
    }
}

#ifdef __linux__
enum class KernelCopy { done, unsupported, failed };

// A clone (btrfs, XFS: no bytes move), else copy_file_range. `unsupported` only when
// nothing has been written yet, so the buffer copy can start from the beginning.
KernelCopy copyInKernel(int in, int out, QString* error) {
    if (::ioctl(out, FICLONE, in) == 0) {
        return KernelCopy::done;
    }
    bool copiedAny = false;
    for (;;) {
        // Null offsets make the call use and advance both files' own positions, so each pass of
        // the loop continues where the last one stopped.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n > 0) {
            copiedAny = true;
            continue;
        }
        if (n == 0) {
            return KernelCopy::done;
        }
        if (errno == EINTR) {
            continue;
        }
        // These errors mean this route cannot copy these files. After some bytes have gone across,
        // the same errors count as a failure, because a buffered copy would start from the
        // advanced positions.
        if (!copiedAny && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            return KernelCopy::unsupported;
        }
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return KernelCopy::failed;
    }
}
#endif

} // namespace

QString copyFileFast(const QString& source, const QString& destination) {
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return from.errorString();
    }
    QFile to(destination);
    if (!to.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return to.errorString();
    }
    QString error;
#ifdef __linux__
    const KernelCopy kernel = copyInKernel(from.handle(), to.handle(), &error);
    if (kernel == KernelCopy::unsupported) {
        error = copyThroughBuffer(from, to);
    }
#else
    error = copyThroughBuffer(from, to);
#endif
    if (!error.isEmpty()) {
        // Closed before removal so the open handle is released first.
        to.close();
        QFile::remove(destination);
    }
    return error;
}
