/*
 * Looks up ad response headers by name, exact first and then case-insensitively, and turns the
 * found QVariant into a string, text, a boolean or a number. The header lookup feeds the string,
 * text and boolean readers. vod_boolValue and vod_doubleValue also work alone on a single value or
 * string. None of them fails loudly: an absent or unsuitable value gives an empty optional, false
 * or 0.
 */
#include "ads/core/VODAdHeaderValues.h"

#include <QByteArray>

namespace {
// Only these five numeric type ids count as numbers. Float, short, char and any other type return
// false here, so vod_headerText and vod_boolValue treat them like unsupported types.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}
} // namespace

QVariant vod_headerValue(const QVariantMap& headers, const QString& name)
{
    // The exact match is tried first, so a map that holds two spellings returns the exactly named
    // one. Only when it is missing does the linear case-insensitive scan run, and that scan
    // returns the first match in the map's key order.
    const auto exact = headers.constFind(name);
    if (exact != headers.constEnd())
        return exact.value();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    // A default QVariant is invalid, which every reader below treats as neither text nor true.
    return QVariant();
}

std::optional<QString> vod_headerString(const QVariantMap& headers, const QString& name)
{
    const QVariant value = vod_headerValue(headers, name);
    // Only a stored QString qualifies here; a number stays nullopt, unlike in vod_headerText.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> vod_headerText(const QVariantMap& headers, const QString& name)
{
    const QVariant value = vod_headerValue(headers, name);
    const int type = value.typeId();
    // QVariant::toString gives "true" or "false" for booleans and decimal text for numbers.
    if (type == QMetaType::QString || type == QMetaType::Bool || isNumber(value))
        return value.toString();
    return std::nullopt;
}

bool vod_headerBoolValue(const QVariantMap& headers, const QString& name)
{
    return vod_boolValue(vod_headerValue(headers, name));
}

bool vod_boolValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value))
        return value.toDouble() != 0;
    if (value.typeId() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    // The scan skips leading white space, one optional sign and any zeros, then judges the first
    // character left. " -007" stops at '7' and is true, "0" and "+00" run out and are false, and
    // "0.5" stops at '.' and is false.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

double vod_doubleValue(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    qsizetype end = 0;
    // digits advances end over a run of ASCII digits and returns how many it passed, so each call
    // continues where the previous one stopped.
    const auto digits = [&] {
        const qsizetype start = end;
        while (end < bytes.size() && bytes.at(end) >= '0' && bytes.at(end) <= '9')
            ++end;
        return end - start;
    };
    if (end < bytes.size() && (bytes.at(end) == '+' || bytes.at(end) == '-'))
        ++end;
    qsizetype mantissa = digits();
    if (end < bytes.size() && bytes.at(end) == '.') {
        ++end;
        mantissa += digits();
    }
    // With no digit before or after the point, as in "", "+", "." or "abc", there is no number, so
    // the result is 0.
    if (mantissa == 0)
        return 0;
    if (end < bytes.size() && (bytes.at(end) == 'e' || bytes.at(end) == 'E')) {
        const qsizetype beforeExponent = end;
        ++end;
        if (end < bytes.size() && (bytes.at(end) == '+' || bytes.at(end) == '-'))
            ++end;
        // An exponent marker with no digits after it is not part of the number. For "12e" or
        // "3e+", end returns to the 'e' and only "12" or "3" is parsed.
        if (digits() == 0)
            end = beforeExponent;
    }
    bool ok = false;
    const double value = bytes.left(end).toDouble(&ok);
    return ok ? value : 0;
}
