/*
 * Seals a short signal message into one fixed 256-byte block and then into text. GetEncryptedData
 * puts a length byte, the message and rand() padding into a 240-byte body and places the body's
 * MD5 in the 16 bytes before it. It then runs the block through EncryptSignalBlock, keyed by
 * VODSignalBlockKey from the config, and RC4s the result with the caller's key when one is given.
 * Finally it writes the 256 bytes as base64url. A message too long for the body is swapped for a
 * sealed message that holds only the poison field.
 */
#include "ads/core/VODSignalSealing.h"

#include "ads/core/SimpleWireFormat.h"
#include "platform/foundation/Config.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

const char* const kVODSignalBlockKeySetting = "ads.signal_block_key";

namespace {
// Built in so a fresh install seals without set-up; deployments replace it
// through the setting.
const char* const kDefaultBlockKey = "6d0f3a5c9b2e47e1a8c4f07d3b9a21e58c7f64d2e1b3a9057c6e8d4f2a1b3c5d";

// 128 bytes per Feistel half; roundFunction's four 32-byte MACs fill exactly one half.
constexpr size_t kHalf = kSignalBlockSize / 2;
constexpr int kRounds = 4;

// 128 bytes of HMAC-SHA-256(key, round || counter || half) for counters 0-3.
void roundFunction(const QByteArray& key, int round, const uint8_t* half, uint8_t* out)
{
    // Four counters times 32 bytes of SHA-256 output give the 128 bytes one half needs. A fresh
    // MAC per counter makes each 32-byte piece depend on the round, the counter and the whole
    // half.
    for (int counter = 0; counter < 4; ++counter) {
        QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key);
        // Round and counter each go in as a single byte; both stay below 4 here.
        const char prefix[2] = {static_cast<char>(round), static_cast<char>(counter)};
        mac.addData(prefix, 2);
        mac.addData(reinterpret_cast<const char*>(half), kHalf);
        const QByteArray r = mac.result();
        std::memcpy(out + counter * 32, r.constData(), 32);
    }
}

// Key scheduling cycles the key bytes over all 256 steps, so keyLength must be nonzero for i %
// keyLength; do_rc4 rejects a zero length before it calls this.
void rc4(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, uint8_t* out)
{
    std::array<uint8_t, 256> s;
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + key[i % keyLength]);
        std::swap(s[i], s[j]);
    }
    uint8_t a = 0;
    uint8_t b = 0;
    for (size_t n = 0; n < length; ++n) {
        a = static_cast<uint8_t>(a + 1);
        b = static_cast<uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        // Each output byte is the input XORed with one keystream byte, so the same call with the
        // same key turns the output back into the input.
        out[n] = data[n] ^ s[static_cast<uint8_t>(s[a] + s[b])];
    }
}
} // namespace

QByteArray VODSignalBlockKey()
{
    // When the setting is not set, the built-in key text is used.
    const QString text = platform::Config::value(QString::fromLatin1(kVODSignalBlockKeySetting),
                                                  QString::fromLatin1(kDefaultBlockKey));
    const QByteArray raw = text.toUtf8();
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9a-fA-F]{2})+$"));
    // Only text made wholly of hex digit pairs is decoded: "0aFF" gives the two bytes 0x0a 0xff,
    // while "0aF" or "key1" are used as their UTF-8 bytes. An empty text does not match and gives
    // an empty key, which EncryptSignalBlockWithKey refuses.
    return hex.match(text).hasMatch() ? QByteArray::fromHex(raw) : raw;
}

int EncryptSignalBlockWithKey(const uint8_t* input, uint8_t* output, const QByteArray& key)
{
    if (!input || !output || key.isEmpty())
        return 0;
    uint8_t left[kHalf];
    uint8_t right[kHalf];
    uint8_t f[kHalf];
    std::memcpy(left, input, kHalf);
    std::memcpy(right, input + kHalf, kHalf);
    // Each round XORs F(right) into left and then swaps the halves. Running the rounds backwards
    // with the same key and F undoes the permutation, because F itself never needs inverting.
    for (int round = 0; round < kRounds; ++round) {
        roundFunction(key, round, right, f);
        for (size_t i = 0; i < kHalf; ++i)
            left[i] ^= f[i];
        std::swap(left, right);
    }
    std::memcpy(output, left, kHalf);
    std::memcpy(output + kHalf, right, kHalf);
    return 1;
}

int EncryptSignalBlock(const uint8_t* input, uint8_t* output)
{
    return EncryptSignalBlockWithKey(input, output, VODSignalBlockKey());
}

int htoa(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void tohex(char* output, const uint8_t* bytes, size_t length)
{
    const QByteArray hex =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length)).toHex();
    std::memcpy(output, hex.constData(), static_cast<size_t>(hex.size()));
    output[hex.size()] = '\0';
}

uint8_t* do_rc4(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength, int mode,
                size_t* resultLength)
{
    // Modes 0 to 2 are the only ones accepted.
    if (!key || !data || keyLength == 0 || dataLength == 0 || mode < 0 || mode > 2)
        return nullptr;
    const uint8_t* input = data;
    size_t inputLength = dataLength;
    QByteArray decoded;
    if (mode == 0) {
        // fromHex skips what is no hex digit: the text is checked first.
        const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(dataLength));
        // Odd-length text or any character htoa rejects gives NULL; for example "0g" or "abc"
        // never reaches fromHex.
        if (dataLength % 2 != 0 || !std::all_of(text.begin(), text.end(), [](char c) { return htoa(c) >= 0; }))
            return nullptr;
        decoded = QByteArray::fromHex(text);
        input = reinterpret_cast<const uint8_t*>(decoded.constData());
        inputLength = static_cast<size_t>(decoded.size());
    }
    // One byte more than the result so it also reads as a NUL-ended string; resultLength never
    // counts that byte.
    auto* raw = static_cast<uint8_t*>(std::malloc(inputLength + 1));
    if (!raw)
        return nullptr;
    rc4(key, keyLength, input, inputLength, raw);
    raw[inputLength] = 0;
    if (mode != 1) {
        if (resultLength)
            *resultLength = inputLength;
        return raw;
    }
    // Two hex characters per byte plus the NUL: 3 raw bytes need 7 bytes here and report a length
    // of 6.
    auto* hexText = static_cast<uint8_t*>(std::malloc(inputLength * 2 + 1));
    if (!hexText) {
        std::free(raw);
        return nullptr;
    }
    tohex(reinterpret_cast<char*>(hexText), raw, inputLength);
    std::free(raw);
    if (resultLength)
        *resultLength = inputLength * 2;
    return hexText;
}

QString GetWebSafeEncode(const uint8_t* bytes, size_t length)
{
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
    // Unpadded base64url: a 256-byte sealed block gives 342 characters with no '='.
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> SealPoisonMessage(const QString& key)
{
    SimpleWireFormatBuffer* buffer = SimpleWireFormatMakeBuffer(256);
    if (!buffer)
        return std::nullopt;
    SimpleWireFormatWriteInt64(kSignalPoisonField, 1, buffer);
    std::optional<QString> sealed;
    const size_t used = SimpleWireFormatUsedLength(buffer);
    // The poison message is sealed only when the writer did not fail and the message fits the
    // body; otherwise nullopt comes back.
    if (!buffer->failed && used < kSignalBodySize)
        sealed = GetEncryptedData(buffer->start, used, key);
    SimpleWireFormatFreeBuffer(buffer);
    return sealed;
}

std::optional<QString> GetEncryptedData(const uint8_t* message, size_t length, const QString& key)
{
    if (!message || length == 0)
        return std::nullopt;
    // The length byte and the message must fit the 240-byte body, so 239 bytes is the longest
    // message; a 240-byte message is swapped for the poison message.
    if (length + 1 > kSignalBodySize)
        return SealPoisonMessage(key);

    std::array<uint8_t, kSignalBlockSize> block{};
    // Bytes 0 to 15 of the block are kept for the MD5 digest of the body that follows them.
    uint8_t* body = block.data() + 16;
    // A single length byte suffices, since at most 239 can get here.
    body[0] = static_cast<uint8_t>(length);
    std::memcpy(body + 1, message, length);
    // Random padding fills the rest of the body, so two seals of the same message normally differ.
    for (size_t i = 1 + length; i < kSignalBodySize; ++i)
        body[i] = static_cast<uint8_t>(std::rand() % 256);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(body), kSignalBodySize), QCryptographicHash::Md5);
    if (digest.size() != 16)
        return std::nullopt;
    // The digest covers the length byte, the message and the padding, and it goes through the
    // permutation with them.
    std::memcpy(block.data(), digest.constData(), 16);

    std::array<uint8_t, kSignalBlockSize> sealed{};
    // Success is read from bit 0 of the result.
    if (!(EncryptSignalBlock(block.data(), sealed.data()) & 1))
        return std::nullopt;

    if (!key.isEmpty()) {
        const QByteArray keyBytes = key.toUtf8().left(32);
        // At most the first 32 UTF-8 bytes of the key are used. Mode 2 takes raw bytes and gives
        // back raw bytes of the same length, so the 256 bytes copied back fit.
        uint8_t* streamed = do_rc4(reinterpret_cast<const uint8_t*>(keyBytes.constData()),
                                   static_cast<size_t>(keyBytes.size()), sealed.data(), sealed.size(), 2);
        if (!streamed)
            return std::nullopt;
        std::memcpy(sealed.data(), streamed, sealed.size());
        std::free(streamed);
    }
    return GetWebSafeEncode(sealed.data(), sealed.size());
}
