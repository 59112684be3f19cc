/*
 * Converts bytes to text by cutting them into groups of shift_ bits, each written as one alphabet
 * character. Text goes back through a 128-entry table from ASCII code to digit value, where
 * negative entries mark invalid, padding and skipped characters. Factories build the common
 * alphabets and add case synonyms or padding. Encoding hands the plain hex and base64 alphabets to
 * QByteArray and does every other alphabet bit by bit; decoding is always bit by bit.
 */
#include "ads/core/VODStringEncoding.h"

#include "platform/foundation/Log.h"

#include <numeric>

namespace {

// The alphabets whose text QByteArray writes byte for byte the same.
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Websafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isASCII(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 127)
            return false;
    return true;
}

} // namespace

std::shared_ptr<VODStringEncoding> VODStringEncoding::stringEncodingWithString(const QString& alphabet)
{
    if (!isASCII(alphabet))
        return nullptr;
    const int length = int(alphabet.size());
    // length & (length - 1) is zero only for a power of two: 32 passes, 36 fails.
    if (length < 2 || length > 128 || (length & (length - 1)) != 0)
        return nullptr;
    std::shared_ptr<VODStringEncoding> e(new VODStringEncoding);
    e->charMapData_ = alphabet.toLatin1();
    e->reverseCharMap_.fill(kInvalid);
    for (int i = 0; i < length; ++i) {
        // ASCII was checked, so c is 0..127 and indexes the table.
        const int c = e->charMapData_[i];
        if (e->reverseCharMap_[c] != kInvalid)
            return nullptr; // a repeated character
        e->reverseCharMap_[c] = i;
    }
    // shift_ ends as log2 of the length: 64 characters give 6 bits per character.
    while ((1 << e->shift_) < length)
        ++e->shift_;
    e->mask_ = (1 << e->shift_) - 1;
    // padLen_ is the number of characters that fill a whole number of bytes: base64 gives
    // lcm(8,6)/6 = 4, base32 40/5 = 8, hex 8/4 = 2.
    e->padLen_ = std::lcm(8, e->shift_) / e->shift_;
    return e;
}

std::shared_ptr<VODStringEncoding> VODStringEncoding::binaryStringEncoding()
{
    return stringEncodingWithString(QStringLiteral("01"));
}

std::shared_ptr<VODStringEncoding> VODStringEncoding::hexStringEncoding()
{
    auto e = stringEncodingWithString(QString::fromLatin1(kUpperHex));
    // Each lowercase letter follows its mapped uppercase one, so 'a' decodes to 10 like 'A'.
    e->addDecodeSynonyms(QStringLiteral("AaBbCcDdEeFf"));
    return e;
}

std::shared_ptr<VODStringEncoding> VODStringEncoding::rfc4648Base32StringEncoding()
{
    auto e = stringEncodingWithString(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"));
    e->setPaddingChar('=');
    e->setDoPad(true);
    return e;
}

std::shared_ptr<VODStringEncoding> VODStringEncoding::rfc4648Base32HexStringEncoding()
{
    auto e = stringEncodingWithString(QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUV"));
    e->setPaddingChar('=');
    e->setDoPad(true);
    return e;
}

std::shared_ptr<VODStringEncoding> VODStringEncoding::crockfordBase32StringEncoding()
{
    auto e = stringEncodingWithString(QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ"));
    // Maps o and O to 0, i, I, l and L to 1, and each lowercase letter to its uppercase value.
    e->addDecodeSynonyms(QStringLiteral("0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz"));
    return e;
}

std::shared_ptr<VODStringEncoding> VODStringEncoding::rfc4648Base64StringEncoding()
{
    auto e = stringEncodingWithString(QString::fromLatin1(kBase64));
    e->setPaddingChar('=');
    e->setDoPad(true);
    return e;
}

std::shared_ptr<VODStringEncoding> VODStringEncoding::rfc4648Base64WebsafeStringEncoding()
{
    auto e = stringEncodingWithString(QString::fromLatin1(kBase64Websafe));
    e->setPaddingChar('=');
    e->setDoPad(true);
    return e;
}

void VODStringEncoding::addDecodeSynonyms(const QString& synonyms)
{
    if (!isASCII(synonyms))
        return;
    int current = kInvalid;
    for (char c : synonyms.toLatin1()) {
        int& slot = reverseCharMap_[quint8(c)];
        // A mapped character sets the current value and each following unmapped one takes it.
        // Padding and skipped characters keep their role and leave the current value as it is.
        // Unmapped characters before any mapped one stay invalid.
        if (slot >= 0)
            current = slot;
        else if (slot == kInvalid)
            slot = current;
    }
}

void VODStringEncoding::ignoreCharacters(const QString& characters)
{
    if (!isASCII(characters))
        return;
    for (char c : characters.toLatin1()) {
        int& slot = reverseCharMap_[quint8(c)];
        // A character that is already mapped, padding or ignored keeps its role; only a log line
        // is written.
        if (slot != kInvalid) {
            platform::consoleLog(QStringLiteral("Character already mapped"));
            continue;
        }
        slot = kSkip;
    }
}

void VODStringEncoding::setPaddingChar(char c)
{
    if (quint8(c) > 127)
        return;
    paddingChar_ = c;
    // Marks the character in the decode table so decode treats it as padding.
    reverseCharMap_[quint8(c)] = kPadding;
}

QString VODStringEncoding::encode(const QByteArray& data) const
{
    if (data.isEmpty())
        return QString("");
    // The hex and base64 alphabets are written by QByteArray; other alphabets fall through to the
    // loop below.
    if (const std::optional<QByteArray> text = encodeWithQByteArray(data))
        return QString::fromLatin1(*text);
    const qint64 bits = qint64(data.size()) * 8;
    // Characters needed, rounded up, then padded to a multiple of padLen_: one byte in base64
    // gives (8+5)/6 = 2, padded to 4.
    qint64 length = (bits + shift_ - 1) / shift_;
    if (doPad_)
        length = (length + padLen_ - 1) / padLen_ * padLen_;
    QByteArray out;
    out.reserve(length);
    quint32 buffer = 0;
    int held = 0;
    for (char byte : data) {
        buffer = (buffer << 8) | quint8(byte);
        held += 8;
        while (held >= shift_) {
            held -= shift_;
            out.append(charMapData_[(buffer >> held) & mask_]);
        }
        // Keeps only the bits not yet written, so buffer never holds more than 15 bits.
        buffer &= (1u << held) - 1;
    }
    if (held > 0)
        out.append(charMapData_[(buffer << (shift_ - held)) & mask_]);
    while (doPad_ && out.size() < length)
        out.append(paddingChar_);
    return QString::fromLatin1(out);
}

QString VODStringEncoding::encodeString(const QString& string) const
{
    return encode(string.toUtf8());
}

std::optional<QByteArray> VODStringEncoding::encodeWithQByteArray(const QByteArray& data) const
{
    if (charMapData_ == kUpperHex)
        return data.toHex().toUpper();
    if (charMapData_ == kLowerHex)
        return data.toHex();
    // QByteArray pads only with '=', so any other padding character falls through to the loop.
    const bool standardPad = !doPad_ || paddingChar_ == '=';
    const auto pad = doPad_ ? QByteArray::KeepTrailingEquals : QByteArray::OmitTrailingEquals;
    if (standardPad && charMapData_ == kBase64)
        return data.toBase64(QByteArray::Base64Encoding | pad);
    if (standardPad && charMapData_ == kBase64Websafe)
        return data.toBase64(QByteArray::Base64UrlEncoding | pad);
    return std::nullopt;
}

// Decoding stays our own: QByteArray accepts spare bits that are not zero,
// data after padding and characters the encoding does not declare.
std::optional<QByteArray> VODStringEncoding::decode(const QString& string) const
{
    if (!isASCII(string))
        return std::nullopt;
    QByteArray out;
    out.reserve(qsizetype(qint64(string.size()) * shift_ / 8));
    quint32 buffer = 0;
    int held = 0;
    bool padding = false;
    for (QChar ch : string) {
        // The index stays in range because non-ASCII text was rejected above.
        const int value = reverseCharMap_[ch.unicode()];
        if (value == kSkip)
            continue;
        if (value == kInvalid)
            return std::nullopt;
        // Padding may appear any number of times, but only at the end.
        if (value == kPadding) {
            padding = true;
            continue;
        }
        if (padding)
            return std::nullopt; // data after padding
        buffer = (buffer << shift_) | quint32(value);
        held += shift_;
        if (held >= 8) {
            held -= 8;
            out.append(char((buffer >> held) & 0xff));
            buffer &= (1u << held) - 1;
        }
    }
    // Leftover bits must be zero: base64 "QQ==" gives 0x41 and leaves four zero bits, while "QR=="
    // leaves 0001 and fails.
    if (held > 0 && buffer != 0)
        return std::nullopt; // spare bits that are not zero
    return out;
}

std::optional<QString> VODStringEncoding::stringByDecoding(const QString& string) const
{
    std::optional<QByteArray> data = decode(string);
    if (!data)
        return std::nullopt;
    // Bytes that are not valid UTF-8 become replacement characters rather than a failure.
    return QString::fromUtf8(*data);
}

QString VODStringEncoding::description() const
{
    return QStringLiteral("<Base%1 StringEncoder: %2>").arg(base()).arg(QString::fromLatin1(charMapData_));
}
