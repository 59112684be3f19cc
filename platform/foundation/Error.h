#pragma once
#include <QString>
#include <QVariantMap>

namespace platform {

// An error value: domain, code, user info. Description texts follow the
// usual "The operation couldn't be completed." form unless user info says.
struct Error {
    QString domain;
    int code = 0;
    QVariantMap userInfo;

    static inline const QString LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
    static inline const QString FilePathKey = QStringLiteral("NSFilePath");
    static inline const QString UnderlyingErrorKey = QStringLiteral("NSUnderlyingError");

    Error() = default;
    Error(QString d, int c, QVariantMap info = {}) : domain(std::move(d)), code(c), userInfo(std::move(info)) {}

    QString localizedDescription() const;
    // "Error Domain=<d> Code=<c> \"<description>\" UserInfo={...}"
    QString description() const;
    bool operator==(const Error& o) const { return domain == o.domain && code == o.code && userInfo == o.userInfo; }
};

QString describeVariant(const QVariant& v);

} // namespace platform
