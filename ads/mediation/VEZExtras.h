#pragma once
#include "ads/core/VODRaZavExtras.h"

#include <QString>

// The publisher ad server's extras: the publisher's own user identifier,
// sent trimmed as "ppid" when not empty.
class VEZExtras : public VODRaZavExtras {
public:
    static QString className() { return VODRequest::VEZExtrasClassName; }
    QString extrasClassName() const override { return className(); }

    QString publisherProvidedID() const override { return publisherProvidedID_; }
    void setPublisherProvidedID(const QString& identifier) { publisherProvidedID_ = identifier; }

private:
    QString publisherProvidedID_;
};
