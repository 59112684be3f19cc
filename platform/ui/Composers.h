#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/WeakDelegate.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace platform {

class MailComposeViewController;
class MessageComposeViewController;

enum MailComposeResult {
    MailComposeResultCancelled = 0,
    MailComposeResultSaved = 1,
    MailComposeResultSent = 2,
    MailComposeResultFailed = 3,
};

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    // The sheet is done; the presenter dismisses it.
    virtual void mailComposeControllerDidFinishWithResult(MailComposeViewController* controller, int result,
                                                          const std::optional<Error>& error) = 0;
};

// A mail draft shown in the app. A desktop sends no mail itself: "Open in
// mail app" hands the draft to the desktop's mail program as a mailto: URL
// whose every part is percent-encoded (through UrlOpener and its
// allow-list), "Cancel" drops it.
class MailComposeViewController : public ViewController {
    Q_OBJECT
public:
    static inline const QString OpenInMailAppTitle = QStringLiteral("Open in mail app");
    static inline const QString CancelTitle = QStringLiteral("Cancel");

    // Whether a draft can be handed on (mailto: is allow-listed).
    static bool canSendMail();

    explicit MailComposeViewController(QObject* parent = nullptr);

    MailComposeViewControllerDelegate* mailComposeDelegate() const { return delegate_.get(); }
    void setMailComposeDelegate(MailComposeViewControllerDelegate* delegate) { delegate_.set(delegate); }

    QStringList toRecipients() const { return to_; }
    void setToRecipients(const QStringList& recipients) { to_ = recipients; }
    QStringList ccRecipients() const { return cc_; }
    void setCcRecipients(const QStringList& recipients) { cc_ = recipients; }
    QStringList bccRecipients() const { return bcc_; }
    void setBccRecipients(const QStringList& recipients) { bcc_ = recipients; }
    QString subject() const { return subject_; }
    void setSubject(const QString& subject) { subject_ = subject; }
    QString messageBody() const { return body_; }
    bool isBodyHTML() const { return bodyIsHTML_; }
    void setMessageBody(const QString& body, bool isHTML)
    {
        body_ = body;
        bodyIsHTML_ = isHTML;
    }

    // The draft as the desktop's mail program gets it.
    QUrl mailtoURL() const;
    // The two buttons.
    void openInMailApp();
    void cancel();

    void loadView() override;

private:
    void finish(int result, const std::optional<Error>& error);

    WeakDelegate<MailComposeViewControllerDelegate> delegate_;
    QStringList to_, cc_, bcc_;
    QString subject_, body_;
    bool bodyIsHTML_ = false;
    bool finished_ = false;
};

enum MessageComposeResult {
    MessageComposeResultCancelled = 0,
    MessageComposeResultSent = 1,
    MessageComposeResultFailed = 2,
};

class MessageComposeViewControllerDelegate {
public:
    virtual ~MessageComposeViewControllerDelegate() = default;
    virtual void messageComposeViewControllerDidFinishWithResult(MessageComposeViewController* controller,
                                                                 int result) = 0;
};

// A text message draft. A desktop sends no text messages: canSendText()
// answers false, and callers make no draft.
class MessageComposeViewController : public ViewController {
    Q_OBJECT
public:
    static bool canSendText() { return false; }

    explicit MessageComposeViewController(QObject* parent = nullptr) : ViewController(parent) {}

    MessageComposeViewControllerDelegate* messageComposeDelegate() const { return delegate_.get(); }
    void setMessageComposeDelegate(MessageComposeViewControllerDelegate* delegate) { delegate_.set(delegate); }
    QStringList recipients() const { return recipients_; }
    void setRecipients(const QStringList& recipients) { recipients_ = recipients; }
    QString body() const { return body_; }
    void setBody(const QString& body) { body_ = body; }

private:
    WeakDelegate<MessageComposeViewControllerDelegate> delegate_;
    QStringList recipients_;
    QString body_;
};

} // namespace platform
