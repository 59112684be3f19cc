#pragma once
#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace platform {

// Replaces the file at path with data, or leaves it exactly as it was: the
// bytes go to a temporary file that takes the file's place only once every
// byte is written and synced. A failed write (a full disk, a quota, a file
// size limit) cancels the save and says why in error. With permissions, the
// new file has them before any byte is written; without, it keeps those of
// the file it replaces. A link at path is refused, never followed.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace platform
