/*
 * Builds the mail draft sheet and hands the draft to the desktop as a mailto: URL. canSendMail
 * only checks whether UrlOpener allows the mailto scheme. Both buttons end in finish(), which
 * reports to the delegate once. loadView shows the raw addresses, subject and body, while
 * mailtoURL percent-encodes every part.
 */
#include "platform/ui/Composers.h"

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

#include <QLabel>

namespace platform {

bool MailComposeViewController::canSendMail()
{
    return UrlOpener::allowedSchemes().contains(QStringLiteral("mailto"));
}

MailComposeViewController::MailComposeViewController(QObject* parent) : ViewController(parent) {}

QUrl MailComposeViewController::mailtoURL() const
{
    // Each address is trimmed, blank ones are dropped, and the rest are escaped and joined with
    // commas. {" a@x ", ""} becomes "a@x".
    auto encodedList = [](const QStringList& list) {
        QStringList out;
        for (const QString& item : list)
            if (!item.trimmed().isEmpty())
                out << percentEscapedQueryValue(item.trimmed());
        return out.join(QLatin1Char(','));
    };
    QStringList query;
    // Empty parts are left out entirely, so the URL never carries a bare "cc=".
    auto add = [&query](const char* key, const QString& encoded) {
        if (!encoded.isEmpty())
            query << QLatin1String(key) + QLatin1Char('=') + encoded;
    };
    add("cc", encodedList(cc_));
    add("bcc", encodedList(bcc_));
    add("subject", subject_.isEmpty() ? QString() : percentEscapedQueryValue(subject_));
    add("body", body_.isEmpty() ? QString() : percentEscapedQueryValue(body_));
    // The To addresses form the path, and the query is added only when some part exists. To a@x
    // with subject Hi gives mailto:a@x?subject=Hi.
    QString text = QStringLiteral("mailto:") + encodedList(to_);
    if (!query.isEmpty())
        text += QLatin1Char('?') + query.join(QLatin1Char('&'));
    // In strict mode QUrl marks malformed text invalid instead of repairing it.
    return QUrl(text, QUrl::StrictMode);
}

void MailComposeViewController::openInMailApp()
{
    const QUrl url = mailtoURL();
    // Sent is reported once the URL opens; nothing here confirms the message was delivered.
    if (UrlOpener::openURL(url)) {
        finish(MailComposeResultSent, std::nullopt);
        return;
    }
    finish(MailComposeResultFailed,
           Error(QStringLiteral("MailComposeErrorDomain"), 1,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("No mail program could take the message.")}}));
}

void MailComposeViewController::cancel() { finish(MailComposeResultCancelled, std::nullopt); }

void MailComposeViewController::finish(int result, const std::optional<Error>& error)
{
    // Only the first outcome is reported. After a failed open, a later tap on Cancel or Open
    // reaches no one.
    if (finished_)
        return;
    finished_ = true;
    // With no delegate the result is dropped, but finished_ is still set.
    if (MailComposeViewControllerDelegate* d = mailComposeDelegate())
        d->mailComposeControllerDidFinishWithResult(this, result, error);
}

void MailComposeViewController::loadView()
{
    auto* v = new View;
    v->setFrame(QRectF(QPointF(0, 0), screenSizeForOrientation(interfaceOrientation())));
    v->setBackgroundColor(Color::whiteColor());
    const double w = v->frame().width();
    auto* cancelButton = Button::buttonWithType(Button::TypeRoundedRect);
    cancelButton->setTitle(CancelTitle, Button::StateNormal);
    cancelButton->setAccessibleName(CancelTitle);
    cancelButton->setFrame(QRectF(8, 8, 70, 30));
    // The buttons act only on TouchUpInside, and using this as the context ends the bindings with
    // the controller.
    cancelButton->addTarget(this, [this](Button*) { cancel(); }, Button::TouchUpInside);
    v->addSubview(cancelButton);
    auto* open = Button::buttonWithType(Button::TypeRoundedRect);
    open->setTitle(OpenInMailAppTitle, Button::StateNormal);
    open->setAccessibleName(OpenInMailAppTitle);
    // The button is placed 8 points from the right edge. With w = 320, x is 182.
    open->setFrame(QRectF(w - 138, 8, 130, 30));
    open->addTarget(this, [this](Button*) { openInMailApp(); }, Button::TouchUpInside);
    v->addSubview(open);
    double y = 48;
    // The rows start at y 48 and are 24 tall, 26 apart. The To and Subject rows always appear; the
    // Cc and Bcc rows appear only when those lists are non-empty.
    auto line = [&](const QString& title, const QString& value) {
        auto* label = new Label(QRectF(10, y, w - 20, 24));
        label->setText(title + value);
        v->addSubview(label);
        y += 26;
    };
    line(QStringLiteral("To: "), to_.join(QStringLiteral(", ")));
    if (!cc_.isEmpty())
        line(QStringLiteral("Cc: "), cc_.join(QStringLiteral(", ")));
    if (!bcc_.isEmpty())
        line(QStringLiteral("Bcc: "), bcc_.join(QStringLiteral(", ")));
    line(QStringLiteral("Subject: "), subject_);
    auto* body = new QLabel(v);
    // The body is shown as written, with any markup shown as text.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setText(body_);
    // The body fills the rest of the sheet. After four rows y is 152, so it starts at 158 with a
    // height of the view height minus 168.
    body->setGeometry(10, int(y) + 6, int(w) - 20, int(v->frame().height() - y) - 16);
    setView(v);
}

} // namespace platform
