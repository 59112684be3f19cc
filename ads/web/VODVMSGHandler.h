#pragma once
#include "ads/web/VODNotification.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class VODWebView;

// A handler of page messages: a table from message name to the name of one
// of its invokable methods taking the argument dictionary
// {"webView": the VODWebView (absent when none), "note": the VODNotification}.
class VODVMSGHandler : public QObject {
    Q_OBJECT
public:
    using ActionSelectors = QMap<QString, QByteArray>;

    explicit VODVMSGHandler(const ActionSelectors& actionSelectors, QObject* parent = nullptr);
    ~VODVMSGHandler() override;

    // For a "vmsg" URL whose message is in the table: runs the method and
    // answers true; false otherwise.
    bool handleRequest(const QUrl& requestURL, VODWebView* webView);

    ActionSelectors actionSelectors() const { return actionSelectors_; }
    void setActionSelectors(const ActionSelectors& table) { actionSelectors_ = table; }

    // Readers of the argument dictionary.
    static VODWebView* webViewFromArguments(const QVariantMap& arguments);
    static std::optional<VODNotification> noteFromArguments(const QVariantMap& arguments);
    static QVariantMap parametersFromArguments(const QVariantMap& arguments);

protected:
    // Runs the method named in the table for the key with the arguments;
    // true when it ran.
    bool performAction(const ActionSelectors& table, const QString& key, const QVariantMap& arguments);

private:
    ActionSelectors actionSelectors_;
};
