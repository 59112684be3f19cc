/*
 * Shared helpers: a public log that also feeds an optional, replaceable checker; JSON conversion
 * between text and maps; reading rectangles and URL lists from loosely typed values; and calling a
 * QObject method by name with one argument through Qt's meta-object system. The checker pointer is
 * the only shared state, and its mutex guards it.
 */
#include "ads/core/VODMacros.h"

#include <QMetaMethod>

#include "ads/core/NSObject+VODCategoryVerificationAdditions.h"
#include "ads/core/NSDictionary+VODJSONAdditions.h"
#include "ads/core/NSString+VODJSONAdditions.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <atomic>
#include <mutex>

namespace {

// The checker is replaced while other threads log: readers take their own
// reference under the lock, so a checker never goes away mid-call.
std::mutex g_checkerMutex;
std::shared_ptr<VODLogChecker> g_checker;

} // namespace

void VODMacros::runSynchronouslyOnMainThreadWithBlock(const std::function<void()>& block)
{
    platform::runSynchronouslyOnMainThread(block);
}

void VODMacros::pubLog(const QString& message)
{
    // The checker gets the bare message and the console gets the prefixed one; with no checker
    // set, only the console line is written.
    if (std::shared_ptr<VODLogChecker> checker = logChecker())
        checker->message(message);
    platform::consoleLog(QStringLiteral("<Dudidi> %1").arg(message));
}

void VODMacros::setLogChecker(std::shared_ptr<VODLogChecker> checker)
{
    std::lock_guard l(g_checkerMutex);
    g_checker = std::move(checker);
}

std::shared_ptr<VODLogChecker> VODMacros::logChecker()
{
    std::lock_guard l(g_checkerMutex);
    return g_checker;
}

QString VODMacros::dictionaryToJSONString(const QVariantMap& dictionary)
{
    // Compact JSON. A map that cannot be encoded yields an empty string rather than an error.
    return vod_JSONStringPretty(dictionary, false).value_or(QString(""));
}

std::optional<QVariantMap> VODMacros::readJsonIntoDictionary(const QString& json)
{
    // A null string returns at once; an empty but non-null string still goes to the parser.
    if (json.isNull())
        return std::nullopt;
    const std::optional<QVariant> value = vod_decodedJSONObjectError(json);
    // Only a top-level JSON object is accepted; an array or a bare value such as "3" gives
    // nothing.
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

bool VODStaticLibraryCategoriesAreLoaded()
{
    return vod_staticLibraryCategoriesAreLoaded();
}

std::optional<QList<QUrl>> VODStringArrayToURLArray(const QVariantList& strings)
{
    QList<QUrl> urls;
    for (const QVariant& s : strings) {
        if (s.typeId() != QMetaType::QString)
            continue;
        const QUrl url(s.toString(), QUrl::StrictMode);
        if (url.isValid() && !s.toString().isEmpty())
            urls.append(url);
    }
    if (urls.isEmpty())
        return std::nullopt;
    return urls;
}

bool vod_isNumberValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    // Booleans count as numbers, so a width of true is read as 1.
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

QRectF VODCGRectFromNSDictionary(const QVariantMap& dictionary, platform::Error* error)
{
    const QVariant x = dictionary.value(QStringLiteral("x"));
    const QVariant y = dictionary.value(QStringLiteral("y"));
    const QVariant w = dictionary.value(QStringLiteral("width"));
    const QVariant h = dictionary.value(QStringLiteral("height"));
    // A missing key gives an invalid QVariant, which fails the number test, so the rectangle is
    // read in full or not at all.
    if (vod_isNumberValue(x) && vod_isNumberValue(y) && vod_isNumberValue(w) && vod_isNumberValue(h))
        return QRectF(x.toDouble(), y.toDouble(), w.toDouble(), h.toDouble());
    if (error) {
        *error = platform::Error(
            QStringLiteral("cg_rect_conversion"), 1,
            {{platform::Error::LocalizedDescriptionKey,
              QStringLiteral("Invalid SDK Core rectangle %1.").arg(platform::describeVariant(dictionary))}});
    }
    // On failure the caller gets a null rectangle, and gets the error only if it passed a pointer.
    return QRectF();
}

QVariantMap VODDictionaryFromCGRect(const QRectF& rect)
{
    // Each value is narrowed to float, so 0.1 is stored as the nearest float.
    return {{QStringLiteral("x"), float(rect.x())},
            {QStringLiteral("y"), float(rect.y())},
            {QStringLiteral("width"), float(rect.width())},
            {QStringLiteral("height"), float(rect.height())}};
}

bool VODNSObjectPerformSelectorWithObject(QObject* object, const char* selector, const QVariant& argument)
{
    if (!object || !selector)
        return false;
    const QMetaObject* meta = object->metaObject();
    const QByteArray name(selector);
    // The most derived class first, so a subclass's method of the same name
    // is the one that runs.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod m = meta->method(i);
        // The first name match that takes one parameter and is not private is the only method
        // tried.
        if (m.name() != name || m.parameterCount() != 1 || m.access() == QMetaMethod::Private)
            continue;
        QVariant value = argument;
        const QMetaType type = m.parameterMetaType(0);
        // A QVariant parameter takes the argument unchanged. Any other type needs a conversion,
        // and if that fails the call returns false without trying a matching method further down.
        if (type.id() != QMetaType::QVariant && !value.convert(type))
            return false;
        const void* data = type.id() == QMetaType::QVariant ? static_cast<const void*>(&argument) : value.constData();
        QGenericArgument arg(type.name(), data);
        // The call runs directly on the current thread, and the result is whether invoke
        // succeeded.
        return m.invoke(object, Qt::DirectConnection, arg);
    }
    // No public or protected one-argument method has that name.
    return false;
}
