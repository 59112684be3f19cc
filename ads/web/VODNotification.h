#pragma once
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// One message a page sends native code by navigating to a "vmsg" URL: the
// URL's path without its first character names it, its query gives the
// string parameters.
class VODNotification {
public:
    VODNotification() = default;

    // The scheme, lower-cased, is "vmsg".
    static bool isNotificationURL(const QUrl& url);
    // Nothing for a URL that is no message (another scheme, no name).
    static std::optional<VODNotification> initWithNotificationURL(const QUrl& url);
    // Nothing for an empty name.
    static std::optional<VODNotification> initWithName(const QString& name, const QVariantMap& parameters = {});

    QString name() const { return name_; }
    // String keys to string values, possibly empty.
    QVariantMap parameters() const { return parameters_; }
    // "<VODNotification: 0x...> name:<name> parameters:<parameters>"
    QString description() const;

private:
    QString name_;
    QVariantMap parameters_;
};

Q_DECLARE_METATYPE(VODNotification)
