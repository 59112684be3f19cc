#pragma once
#include <QObject>
#include "platform/foundation/Error.h"
#include "platform/foundation/WeakDelegate.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// Sees every publisher log message before it is written (installed with
// VODMacros::setLogChecker).
class VODLogChecker {
public:
    virtual ~VODLogChecker() = default;
    virtual void message(const QString& message) = 0;
};

// Helpers every ads class shares: main-thread execution, JSON text and the
// publisher log.
class VODMacros {
public:
    // Inline on the main thread; otherwise waits until the main thread ran it.
    static void runSynchronouslyOnMainThreadWithBlock(const std::function<void()>& block);
    // Writes "<Dudidi> message" to the console after the log checker saw it.
    static void pubLog(const QString& message);
    static void setLogChecker(std::shared_ptr<VODLogChecker> checker);
    static std::shared_ptr<VODLogChecker> logChecker();
    // Compact JSON text; "" when the dictionary is no valid JSON object.
    static QString dictionaryToJSONString(const QVariantMap& dictionary);
    // The dictionary the text holds, nothing when it is no JSON object.
    static std::optional<QVariantMap> readJsonIntoDictionary(const QString& json);
};

// The SDK's helper functions are ordinary linked code, so they are always
// present; kept for the start-up check that asks.
bool VODStaticLibraryCategoriesAreLoaded();

// True for the values JSON and property lists call numbers (booleans too).
bool vod_isNumberValue(const QVariant& v);

// The URLs the strings make, in order; nothing when none does.
std::optional<QList<QUrl>> VODStringArrayToURLArray(const QVariantList& strings);

// "x", "y", "width", "height" as numbers; otherwise the zero rectangle and,
// when asked, an error in "cg_rect_conversion" with code 1.
QRectF VODCGRectFromNSDictionary(const QVariantMap& dictionary, platform::Error* error = nullptr);
QVariantMap VODDictionaryFromCGRect(const QRectF& rect);
// Calls the object's invokable method of that name taking exactly one
// argument, with the argument; false (and nothing called) when it has none
// or the argument does not convert to the parameter's type.
bool VODNSObjectPerformSelectorWithObject(QObject* object, const char* selector, const QVariant& argument);

// A delegate the SDK does not own: a QObject delegate that goes away is
// dropped by itself; any other must be cleared by its owner.
template <class T>
class VODWeakDelegate : public platform::WeakDelegate<T> {
public:
    // Runs the call with the delegate on the main thread (at once when
    // already there), if there is one then.
    void call(const std::function<void(T&)>& f) const
    {
        VODMacros::runSynchronouslyOnMainThreadWithBlock([this, &f] {
            if (T* d = this->get())
                f(*d);
        });
    }
};
