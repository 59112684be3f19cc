/*
 * Builds the SDK's error values. The plain helpers make platform::Error objects that store one
 * description under both the localized-description key and the failure-reason key.
 * VODRequestError's constructor fills its inherited domain, code and user info the same way, and
 * can add request parameters, an HTTP status line and an underlying error. Each errorWithCode
 * overload forwards to that constructor and fills any argument it lacks with no request, status 0,
 * a null message and no underlying error.
 */
#include "ads/core/VODRequestError.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODRequest.h"

#include "platform/foundation/URLConnection.h"

#include <mutex>

platform::Error vod_errorWithDomain(const QString& domain, int code, const QString& description)
{
    QVariantMap info;
    // A null description leaves the user info empty. An empty but non-null description is still
    // stored under both keys.
    if (!description.isNull()) {
        info.insert(platform::Error::LocalizedDescriptionKey, description);
        info.insert(kVODLocalizedFailureReasonErrorKey, description);
    }
    return platform::Error(domain, code, info);
}

platform::Error vod_errorWithCode(int code, const QString& description)
{
    return vod_errorWithDomain(kVODPrivateErrorDomain, code, description);
}

QString vod_localizedDescriptionForErrorCode(int code)
{
    // Only codes 1, 2 and 3 have text here; any other code, 0 included, gives a null string.
    switch (code) {
    case 1:
        return QStringLiteral("File could not be read.");
    case 2:
        return QStringLiteral("Internal error.");
    case 3:
        return QStringLiteral("Invalid argument.");
    default:
        return QString();
    }
}

QString VODRequestError::localizedStringForErrorCode(int code)
{
    // The OS-version sentence is built only once, through call_once, from the device version read
    // on first use. Later calls reuse it even if they run on other threads.
    static QString osTooLow;
    static std::once_flag once;
    std::call_once(once, [] {
        long major = 0, minor = 0, bugFix = 0;
        VODDevice::getOSMajor(&major, &minor, &bugFix);
        osTooLow = QStringLiteral("This device's OS is %1.%2.%3.It is below the minimum of %4.%5.")
                       .arg(major).arg(minor).arg(bugFix).arg(5).arg(0);
    });
    QString text;
    switch (code) {
    case 1: text = QStringLiteral("No ad to show."); break;
    case 2: text = QStringLiteral("A network error occurred."); break;
    case 3: text = QStringLiteral("Server error processing the request."); break;
    case 4: text = osTooLow; break;
    case 5: text = QStringLiteral("The Dudidi Ad request was unable to be fulfilled before a timeout occurred."); break;
    case 6: text = QStringLiteral("Will not send request because interstitial object has been used."); break;
    case 7: text = QStringLiteral("The mediation response was invalid."); break;
    case 8: text = QStringLiteral("Cannot find an ad network adapter for mediation."); break;
    case 9: text = QStringLiteral("No ad to show from all configured ad networks."); break;
    case 10: text = QStringLiteral("Incompatible ad type requested."); break;
    case 11: text = QStringLiteral("Internal error."); break;
    case 12: text = QStringLiteral("Invalid argument."); break;
    case 13: text = QStringLiteral("Received invalid response."); break;
    // Reached by kVODErrorInvalidRequest (0), which has no case of its own, and by every code
    // outside 1 to 13.
    default: text = QStringLiteral("Invalid ad request parameter(s). Check the Xcode console for details."); break;
    }
    // Every result carries the same prefix. For example, code 2 gives "Request Error: A network
    // error occurred."
    return QStringLiteral("Request Error: %1").arg(text);
}

VODRequestError::VODRequestError(int c, const VODRequest* request, long httpStatusCode, const QString& customMessage,
                                 const std::optional<platform::Error>& underlyingError)
{
    QVariantMap info;
    // Only a null customMessage selects the table text; an empty customMessage is used as it is.
    const QString message = customMessage.isNull() ? localizedStringForErrorCode(c) : customMessage;
    info.insert(platform::Error::LocalizedDescriptionKey, message);
    info.insert(kVODLocalizedFailureReasonErrorKey, message);
    if (underlyingError)
        info.insert(platform::Error::UnderlyingErrorKey, QVariant::fromValue(*underlyingError));
    // Request parameters are merged in only for kVODErrorInvalidRequest and only when a request is
    // given. They go in after the description keys and can share the user info with them.
    if (request && c == kVODErrorInvalidRequest) {
        // The parameters are read from a copy: building them may consume
        // one-time extras of the caller's request.
        const QVariantMap params = VODRequest(*request).parameters();
        for (auto it = params.begin(); it != params.end(); ++it)
            info.insert(it.key(), it.value());
    }
    // A zero or negative status adds nothing. For example, 404 stores "HTTP status 404: " followed
    // by the platform's text for 404 under HttpStatusKey, written after the parameters.
    if (httpStatusCode > 0)
        info.insert(HttpStatusKey, QStringLiteral("HTTP status %1: %2")
                                       .arg(httpStatusCode)
                                       .arg(platform::URLResponse::localizedStringForStatusCode(int(httpStatusCode))));
    // Every error built here gets kVODErrorDomain, whatever its code.
    domain = kVODErrorDomain;
    code = c;
    userInfo = info;
}

VODRequestError VODRequestError::errorWithCode(int code, const VODRequest* request, long httpStatusCode,
                                               const QString& customMessage,
                                               const std::optional<platform::Error>& underlyingError)
{
    return VODRequestError(code, request, httpStatusCode, customMessage, underlyingError);
}

VODRequestError VODRequestError::errorWithCode(int code, const VODRequest* request, long httpStatusCode,
                                               const QString& customMessage)
{
    return VODRequestError(code, request, httpStatusCode, customMessage, std::nullopt);
}

VODRequestError VODRequestError::errorWithCode(int code, const VODRequest* request, long httpStatusCode)
{
    return VODRequestError(code, request, httpStatusCode, QString(), std::nullopt);
}

VODRequestError VODRequestError::errorWithCode(int code, const VODRequest* request)
{
    return VODRequestError(code, request, 0, QString(), std::nullopt);
}

VODRequestError VODRequestError::errorWithCode(int code)
{
    return VODRequestError(code, nullptr, 0, QString(), std::nullopt);
}

VODRequestError VODRequestError::errorWithCode(int code, const QString& customMessage)
{
    return VODRequestError(code, nullptr, 0, customMessage, std::nullopt);
}

VODRequestError VODRequestError::errorWithCode(int code, const platform::Error& underlyingError)
{
    // The underlying error's description becomes the message. If that description is null, the
    // constructor falls back to the table text for the code. The underlying error itself is kept
    // under the underlying-error key.
    return VODRequestError(code, nullptr, 0, underlyingError.localizedDescription(), underlyingError);
}
