#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Reads a file that something else may have replaced: only a regular file
// of at most maxBytes is read. A link at the path is not followed (ELOOP),
// a pipe or device is neither opened for good nor read (EINVAL), a larger
// file is not read at all (EFBIG); err says why nothing came back.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, int* err = nullptr);

// A short text for the errors readRegularFile gives.
QString regularFileError(int err);

} // namespace platform
