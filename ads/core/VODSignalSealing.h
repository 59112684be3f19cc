#pragma once
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// Sealing of the signal message sent with ad requests as "ms": the message is
// padded to a 256-byte block with its length and an MD5 check, passed through
// a keyed block permutation, optionally RC4'd, and written as base64url.

constexpr size_t kSignalBlockSize = 256;
constexpr size_t kSignalBodySize = 240;  // length byte + message + padding
constexpr size_t kSignalMaxMessage = 239;
constexpr uint32_t kSignalPoisonField = 20;

// Setting that holds the block permutation's key (hex, or plain text when it
// is not hex).
extern const char* const kVODSignalBlockKeySetting;
QByteArray VODSignalBlockKey();

// The keyed 256-byte permutation: a four-round Feistel network over two
// 128-byte halves whose round function is HMAC-SHA-256 in counter mode.
// Returns 1 (bit 0 set) on success.
int EncryptSignalBlock(const uint8_t* input, uint8_t* output);
int EncryptSignalBlockWithKey(const uint8_t* input, uint8_t* output, const QByteArray& key);

// RC4 over data. Modes: 0 the data is hex text (decoded first), raw result;
// 1 raw data, lower-case hex result; 2 raw data, raw result. The result is a
// new malloc'd buffer with one extra NUL byte (free() it), or NULL when key
// or data is missing or empty, the mode is unknown or the hex is bad.
// Key and data are byte ranges: a leading zero byte is an ordinary byte.
uint8_t* do_rc4(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength, int mode,
                size_t* resultLength = nullptr);
// 0-15 for a hex digit, -1 otherwise.
int htoa(char c);
// Two lower-case hex digits per byte, then a NUL.
void tohex(char* output, const uint8_t* bytes, size_t length);

// The sealed text (342 base64url characters) of the message, or nullopt.
// A message too long for the block is replaced by the sealed Poison message.
std::optional<QString> GetEncryptedData(const uint8_t* message, size_t length, const QString& key = QString());
std::optional<QString> SealPoisonMessage(const QString& key = QString());

// base64url without padding of the bytes.
QString GetWebSafeEncode(const uint8_t* bytes, size_t length);
