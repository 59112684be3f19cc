#pragma once
// A small file system of the test's own (tmpfs) mounted over a folder, to
// be filled up or remounted read-only as a real disk is: every write then
// fails with ENOSPC or EROFS, in every process. Mounting needs the right
// to (root, as in the project's containers); ok() says whether it worked,
// and a test without it falls back to a file size limit.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

class SmallFileSystem {
public:
    explicit SmallFileSystem(const QString& mountPoint, int megabytes = 8) : path_(mountPoint)
    {
        const QByteArray options = "size=" + QByteArray::number(megabytes) + "m,mode=0755";
        mounted_ = ::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0, options.constData()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallFileSystem()
    {
        // Lazily: a process still inside lets go when it ends.
        if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool ok() const { return mounted_; }
    int error() const { return error_; }
    const QString& path() const { return path_; }

    // Takes every block left: the next write that needs one fails.
    bool fill()
    {
        const QByteArray file = QFile::encodeName(path_ + QStringLiteral("/.filler"));
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char block[4096] = {};
        ssize_t n;
        do
            n = ::write(fd, block, sizeof block);
        while (n > 0);
        // The last partial block too.
        while (n != 0 && ::write(fd, block, 1) == 1) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

    bool makeReadOnly()
    {
        return ::mount(nullptr, QFile::encodeName(path_).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    // Writable again, as after a remount that puts a disk back in order.
    bool makeWritable()
    {
        return ::mount(nullptr, QFile::encodeName(path_).constData(), nullptr, MS_REMOUNT, nullptr) == 0;
    }

private:
    QString path_;
    bool mounted_ = false;
    int error_ = 0;
};

} // namespace testsupport
