/*
 * Implements the "@keyword@" template helpers, the short number and MD5 text forms, and the
 * parameter-dictionary setters. Filling and removing keywords share one regular-expression
 * replacement, and the float setter reuses the short number form.
 */
#include "ads/core/NSString+VODAtEscapeAdditions.h"
#include "ads/core/NSMutableDictionary+VODObjectValidation.h"
#include "ads/core/NSString+VODReplaceContent.h"
#include "ads/core/NSMutableString+VODReplaceContentAdditions.h"
#include "ads/core/NSString+VODStringNumberAdditions.h"

#include <QCryptographicHash>
#include <QRegularExpression>

QString vod_escapeAts(const QString& string)
{
    QString out = string;
    out.replace(QLatin1Char('@'), QStringLiteral("@@"));
    return out;
}

void vod_replaceAtQuotedKeywordPattern(QString& string, const QString& pattern, const QString& replacement)
{
    // A null pattern or replacement does nothing, so a caller who wants an empty replacement must
    // pass a non-null empty string.
    if (pattern.isNull() || replacement.isNull())
        return;
    // Each delimiting "@" may follow an even run of "@@" pairs, kept in captures 1 and 2, but
    // never a lone "@", so an escaped "@@" is never read as a delimiter: with pattern "k", "@@@k@"
    // becomes "@@" plus the replacement, while "@@k@@" is left alone. The pattern is used as a
    // regular expression, not as literal text, and an invalid one changes nothing.
    const QRegularExpression re(QStringLiteral("(?<!@)((?:@@)*)@%1(?<!@)((?:@@)*)@").arg(pattern));
    if (!re.isValid())
        return;
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(string);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(string).mid(last, m.capturedStart() - last);
        out += m.captured(1);
        out += replacement;
        out += m.captured(2);
        last = m.capturedEnd();
    }
    // Every match spans at least two "@", so last stays 0 only when nothing matched, and the
    // string is left untouched.
    if (last == 0 && out.isEmpty())
        return;
    out += QStringView(string).mid(last);
    string = out;
}

void vod_removeAtQuotedKeywords(QString& string)
{
    vod_replaceAtQuotedKeywordPattern(string, QStringLiteral("[^@]+"), QString(""));
}

void vod_unescapeAts(QString& string) { string.replace(QStringLiteral("@@"), QStringLiteral("@")); }

QString vod_stripTrailingSlash(const QString& string)
{
    return string.endsWith(QLatin1Char('/')) ? string.left(string.size() - 1) : string;
}

QString vod_shortStringWithCGFloat(double value)
{
    // "%f" always prints six decimals: 1.5 prints "1.500000" and becomes "1.5", and 2.0 becomes
    // "2"; text without a ".", such as "inf", is not trimmed.
    QString text = QString::asprintf("%f", value);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

QString vod_MD5String(const QString& string)
{
    return vod_stringWithMD5Bytes(QCryptographicHash::hash(string.toUtf8(), QCryptographicHash::Md5));
}

QString vod_stringWithMD5Bytes(const QByteArray& bytes)
{
    // Only the first 16 bytes are used; a shorter array gives fewer digits.
    return QString::fromLatin1(bytes.left(16).toHex());
}

void vod_setIfNotNilObject(QVariantMap& dictionary, const QVariant& object, const QString& key)
{
    // An invalid or null value leaves any existing entry in place.
    if (object.isValid() && !object.isNull())
        dictionary.insert(key, object);
}

void vod_setStringForBoolValue(QVariantMap& dictionary, bool value, const QString& key)
{
    dictionary.insert(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void vod_setStringIfTrueForBoolValue(QVariantMap& dictionary, bool value, const QString& key)
{
    if (value)
        dictionary.insert(key, QStringLiteral("1"));
    else
        dictionary.remove(key);
}

void vod_setStringForCGFloat(QVariantMap& dictionary, double value, const QString& key)
{
    const QString text = vod_shortStringWithCGFloat(value);
    if (!text.isEmpty())
        dictionary.insert(key, text);
}
