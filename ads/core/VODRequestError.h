/*
 * Declares the SDK's public error codes and VODRequestError, a platform::Error whose domain, code
 * and user info are filled by its one full constructor. The errorWithCode overloads are shorthands
 * that supply defaults for the arguments they leave out, and error() returns a plain
 * platform::Error with the same contents.
 */
#pragma once
#include "platform/foundation/Error.h"

#include <QString>

#include <optional>

class VODRequest;

inline const QString kVODErrorDomain = QStringLiteral("com.dudidi.ads");

// Values 1 to 13 match the cases of localizedStringForErrorCode. kVODErrorInvalidRequest (0) has
// no case there and takes the default text.
enum VODErrorCode {
    kVODErrorInvalidRequest = 0,
    kVODErrorNoFill = 1,
    kVODErrorNetworkError = 2,
    kVODErrorServerError = 3,
    kVODErrorOSVersionTooLow = 4,
    kVODErrorTimeout = 5,
    kVODErrorInterstitialAlreadyUsed = 6,
    kVODErrorMediationDataError = 7,
    kVODErrorMediationAdapterError = 8,
    kVODErrorMediationNoFill = 9,
    kVODErrorMediationInvalidAdSize = 10,
    kVODErrorInternalError = 11,
    kVODErrorInvalidArgument = 12,
    kVODErrorReceivedInvalidResponse = 13,
};

// The error every publisher-facing failure of the ads SDK is reported with.
class VODRequestError : public platform::Error {
public:
    // User-info key for the "HTTP status N: text" entry, which is added only when a positive
    // status code is passed.
    static inline const QString HttpStatusKey = QStringLiteral("HttpStatus");

    // Sets no domain, code or user info of its own; they stay as the base class's default
    // construction leaves them.
    VODRequestError() = default;
    // A null customMessage takes the table text. Parameters of a non-null request are merged in
    // only for kVODErrorInvalidRequest.
    VODRequestError(int code, const VODRequest* request, long httpStatusCode, const QString& customMessage,
                    const std::optional<platform::Error>& underlyingError);

    // "Request Error: <table text>"
    static QString localizedStringForErrorCode(int code);

    // The only overload that can attach an underlying error together with a request and a status.
    static VODRequestError errorWithCode(int code, const VODRequest* request, long httpStatusCode,
                                         const QString& customMessage,
                                         const std::optional<platform::Error>& underlyingError);
    static VODRequestError errorWithCode(int code, const VODRequest* request, long httpStatusCode,
                                         const QString& customMessage);
    static VODRequestError errorWithCode(int code, const VODRequest* request, long httpStatusCode);
    static VODRequestError errorWithCode(int code, const VODRequest* request);
    static VODRequestError errorWithCode(int code);
    static VODRequestError errorWithCode(int code, const QString& customMessage);
    static VODRequestError errorWithCode(int code, const platform::Error& underlyingError);

    // A plain error with the same domain, code and user info.
    platform::Error error() const { return platform::Error(domain, code, userInfo); }
};
