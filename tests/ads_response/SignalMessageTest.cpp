/*
 * Tests for the wire-format writer and for sealing signal messages. The writer's field encodings
 * and buffer growth are compared with expected bytes. Sealed text is opened by the tests' own
 * code: decode base64url, undo RC4 when a request key was used, then run the four Feistel rounds
 * backwards with the block key. What remains is a 16-byte MD5 digest of a 240-byte body whose
 * first byte is the message length. The RC4 and hex helpers are tested last, through their modes
 * and their failures.
 */
#include "ads/core/SimpleWireFormat.h"
#include "ads/core/VODSignalSealing.h"
#include "platform/foundation/Config.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using BufferPtr = std::unique_ptr<SimpleWireFormatBuffer, void (*)(SimpleWireFormatBuffer*)>;
// The buffer is released through SimpleWireFormatFreeBuffer when the pointer goes.
BufferPtr makeBuffer(size_t capacity) { return BufferPtr(SimpleWireFormatMakeBuffer(capacity), SimpleWireFormatFreeBuffer); }

QByteArray bytesOf(const SimpleWireFormatBuffer* b)
{
    // Copies only the used length from the start of the buffer, never the spare capacity.
    return QByteArray(reinterpret_cast<const char*>(b->start), static_cast<qsizetype>(SimpleWireFormatUsedLength(b)));
}

TEST(WireFormat, FieldEncodings)
{
    struct Case {
        std::function<void(SimpleWireFormatBuffer*)> write;
        QByteArray expected;
    };
    // Tags and values are written as base-128 varints. A negative int64 is sign-extended to 64
    // bits and takes ten bytes after its tag, and WriteSignalInt32 of -2 gives the same. An empty
    // string is just a tag and a zero length.
    const Case cases[] = {
        {[](auto* b) { SimpleWireFormatWriteInt64(20, 1, b); }, QByteArray::fromHex("a00101")},
        {[](auto* b) { SimpleWireFormatWriteString(1, "ab", b); }, QByteArray::fromHex("0a026162")},
        {[](auto* b) { SimpleWireFormatWriteInt64(2, -1, b); }, QByteArray::fromHex("10ffffffffffffffffff01")},
        {[](auto* b) { WriteSignalInt32(3, "TouchX", -2, 0, b); }, QByteArray::fromHex("18feffffffffffffffff01")},
        {[](auto* b) { WriteSignalInt32(4, "IsAppActive", 300, 0, b); }, QByteArray::fromHex("20ac02")},
        {[](auto* b) { SimpleWireFormatWriteVarint32(0xffffffffu, b); }, QByteArray::fromHex("ffffffff0f")},
        {[](auto* b) { SimpleWireFormatWriteVarint64(0, b); }, QByteArray::fromHex("00")},
        {[](auto* b) { SimpleWireFormatWriteVarint64(~0ull, b); }, QByteArray::fromHex("ffffffffffffffffff01")},
        {[](auto* b) { SimpleWireFormatWriteTag(100000, 2, b); }, QByteArray::fromHex("82ea30")},
        {[](auto* b) { SimpleWireFormatWriteString(5, "", b); }, QByteArray::fromHex("2a00")},
    };
    for (const Case& c : cases) {
        BufferPtr b = makeBuffer(256);
        c.write(b.get());
        EXPECT_EQ(bytesOf(b.get()).toHex(), c.expected.toHex());
    }
}

TEST(WireFormat, GrowsKeepingWhatWasWritten)
{
    // Each string takes 2 + 7 = 9 bytes, so 100 of them make 900 against a capacity of 2, forcing
    // repeated growth. WriteRaw then appends min(1000, 900) = 900 bytes, which doubles expected.
    BufferPtr b = makeBuffer(2);
    QByteArray expected;
    for (int i = 0; i < 100; ++i) {
        SimpleWireFormatWriteString(1, "abcdefg", b.get());
        expected += QByteArray::fromHex("0a07") + "abcdefg";
    }
    SimpleWireFormatWriteRaw(expected.constData(), 1000 > expected.size() ? expected.size() : 1000, b.get());
    expected += expected;
    EXPECT_FALSE(b->failed);
    EXPECT_GE(b->capacity, SimpleWireFormatUsedLength(b.get()));
    EXPECT_EQ(bytesOf(b.get()), expected);
}

// The tests' own inverse of the block permutation: the Feistel rounds run
// backwards with the same HMAC-SHA-256 round function.
QByteArray roundF(const QByteArray& key, int round, const QByteArray& half)
{
    // Four MACs of 32 bytes, each over the round byte, a counter byte and the half, give the 128
    // bytes needed to mask one half.
    QByteArray out;
    for (int counter = 0; counter < 4; ++counter) {
        QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key);
        mac.addData(QByteArray{1, static_cast<char>(round)} + QByteArray{1, static_cast<char>(counter)} + half);
        out += mac.result();
    }
    return out;
}

QByteArray decryptBlock(const QByteArray& sealed, const QByteArray& key)
{
    // A sealed block is 256 bytes, split into two halves of 128.
    QByteArray left = sealed.left(128);
    QByteArray right = sealed.mid(128);
    for (int round = 3; round >= 0; --round) {
        // Forward: (L, R) -> (R, L ^ F(R)); backwards from (L', R').
        const QByteArray prevRight = left;
        const QByteArray f = roundF(key, round, prevRight);
        QByteArray prevLeft = right;
        for (int i = 0; i < 128; ++i)
            prevLeft[i] = static_cast<char>(prevLeft[i] ^ f[i]);
        left = prevLeft;
        right = prevRight;
    }
    return left + right;
}

struct Opened {
    QByteArray digest, body;
    int length = -1;
    QByteArray message;
};

Opened openSealed(const QString& text, const QString& rc4Key = QString())
{
    // The text is URL-safe base64 without padding.
    QByteArray sealed = QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding);
    if (!rc4Key.isEmpty()) {
        // Only the first 32 bytes of the UTF-8 key are used. Mode 2 runs RC4 on raw bytes here,
        // with no hex on either side.
        const QByteArray k = rc4Key.toUtf8().left(32);
        uint8_t* plain = do_rc4(reinterpret_cast<const uint8_t*>(k.constData()), k.size(),
                                reinterpret_cast<const uint8_t*>(sealed.constData()), sealed.size(), 2);
        sealed = QByteArray(reinterpret_cast<const char*>(plain), sealed.size());
        // The RC4 result is released with free.
        std::free(plain);
    }
    const QByteArray block = decryptBlock(sealed, VODSignalBlockKey());
    Opened o;
    o.digest = block.left(16);
    o.body = block.mid(16);
    // The length byte is read as unsigned, so it ranges from 0 to 255.
    o.length = static_cast<uint8_t>(o.body.at(0));
    o.message = o.body.mid(1, o.length);
    return o;
}

TEST(Sealing, BlockOpensWithTheInverseCipher)
{
    const QByteArray message = QByteArray::fromHex("0a026162") + QByteArray(50, 'z');
    const auto text = GetEncryptedData(reinterpret_cast<const uint8_t*>(message.constData()), message.size());
    ASSERT_TRUE(text);
    // 256 bytes give ceil(256 × 4 / 3) = 342 characters, with no padding and no + or /.
    EXPECT_EQ(text->size(), 342);
    EXPECT_FALSE(text->contains('=') || text->contains('+') || text->contains('/'));
    const Opened o = openSealed(*text);
    // 256 bytes less the 16-byte digest leaves 240.
    EXPECT_EQ(o.body.size(), 240);
    EXPECT_EQ(o.digest, QCryptographicHash::hash(o.body, QCryptographicHash::Md5));
    EXPECT_EQ(o.length, message.size());
    EXPECT_EQ(o.message, message);
}

TEST(Sealing, LengthLimitAndPoison)
{
    const QByteArray poison = QByteArray::fromHex("a00101");
    // With one length byte, a body of 240 holds at most 239 message bytes. From 240 on, the
    // message is replaced by the poison message, the same bytes the first wire-format case writes.
    for (int length : {1, 239, 240, 400}) {
        const QByteArray message(length, '\x07');
        const auto text = GetEncryptedData(reinterpret_cast<const uint8_t*>(message.constData()), message.size());
        ASSERT_TRUE(text) << length;
        EXPECT_EQ(text->size(), 342);
        const Opened o = openSealed(*text);
        EXPECT_EQ(o.digest, QCryptographicHash::hash(o.body, QCryptographicHash::Md5));
        // Each length seals to 342 characters, including the messages that were replaced.
        EXPECT_EQ(o.message, length < 240 ? message : poison) << length;
    }
    const auto sealedPoison = SealPoisonMessage();
    ASSERT_TRUE(sealedPoison);
    EXPECT_EQ(openSealed(*sealedPoison).message, poison);
    // Null data or a zero length gives no text.
    EXPECT_FALSE(GetEncryptedData(nullptr, 5));
    const uint8_t one = 1;
    EXPECT_FALSE(GetEncryptedData(&one, 0));
}

TEST(Sealing, PaddingDiffersBetweenSealsOfOneMessage)
{
    const QByteArray message("signals");
    const auto a = GetEncryptedData(reinterpret_cast<const uint8_t*>(message.constData()), message.size());
    const auto b = GetEncryptedData(reinterpret_cast<const uint8_t*>(message.constData()), message.size());
    // Two seals of one message differ, so the padding is not fixed, yet both open to the same
    // message.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(openSealed(*a).message, openSealed(*b).message);
}

TEST(Sealing, Rc4KeyedSealingSurvivesZeroBytes)
{
    // Over many seals some cipher output starts with a zero byte; each must
    // still seal and open (the key may also start with one).
    const QString keys[] = {QStringLiteral("request-key"), QString(QChar(0)) + QStringLiteral("k")};
    for (const QString& key : keys) {
        for (int i = 0; i < 300; ++i) {
            const QByteArray message = QByteArray::number(i);
            const auto text = GetEncryptedData(reinterpret_cast<const uint8_t*>(message.constData()), message.size(), key);
            ASSERT_TRUE(text) << i;
            ASSERT_EQ(openSealed(*text, key).message, message);
        }
    }
}

TEST(Sealing, BlockKeyComesFromTheSetting)
{
    const QByteArray message("m");
    // The override replaces the block key, so this text opens only while the override holds.
    platform::Config::setOverride(kVODSignalBlockKeySetting, "00112233445566778899aabbccddeeff");
    const auto text = GetEncryptedData(reinterpret_cast<const uint8_t*>(message.constData()), 1);
    EXPECT_EQ(VODSignalBlockKey(), QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(openSealed(*text).message, message);
    platform::Config::clearOverrides();
    EXPECT_NE(openSealed(*text).message, message);
}

TEST(Rc4, ModesAndHexHelpers)
{
    // Published test vector: key "Key", plaintext "Plaintext".
    const QByteArray key("Key");
    const QByteArray plain("Plaintext");
    const auto* k = reinterpret_cast<const uint8_t*>(key.constData());
    size_t n = 0;
    // Mode 1 returns hex text terminated by NUL, two characters per byte: 9 bytes give 18, and n
    // receives that length.
    uint8_t* hex = do_rc4(k, key.size(), reinterpret_cast<const uint8_t*>(plain.constData()), plain.size(), 1, &n);
    ASSERT_TRUE(hex);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(hex)), "bbf316e8d940af0ad3");
    EXPECT_EQ(n, 18u);
    // Mode 0 reads hex back to bytes and writes a NUL after the last byte.
    uint8_t* back = do_rc4(k, key.size(), hex, n, 0, &n);
    ASSERT_TRUE(back);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(back), static_cast<int>(n)), plain);
    EXPECT_EQ(back[n], 0);
    std::free(hex);
    std::free(back);
    uint8_t* upper = do_rc4(k, key.size(), reinterpret_cast<const uint8_t*>("BBF316E8D940AF0AD3"), 18, 0, &n);
    ASSERT_TRUE(upper);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(upper), static_cast<int>(n)), plain) << "either case of hex";
    std::free(upper);

    const uint8_t three[3] = {0, 1, 2};
    // A leading zero byte does not cut the hex short: 3 bytes give 6 characters.
    uint8_t* six = do_rc4(k, key.size(), three, 3, 1);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(six)), 6u);
    std::free(six);

    // Each of these gives null: a null key, mode 3, non-hex digits, an odd number of hex digits,
    // and a space inside the hex.
    EXPECT_EQ(do_rc4(nullptr, 1, three, 3, 2), nullptr);
    EXPECT_EQ(do_rc4(k, 3, three, 3, 3), nullptr);
    EXPECT_EQ(do_rc4(k, 3, reinterpret_cast<const uint8_t*>("zz"), 2, 0), nullptr);
    EXPECT_EQ(do_rc4(k, 3, reinterpret_cast<const uint8_t*>("abc"), 3, 0), nullptr);
    EXPECT_EQ(do_rc4(k, 3, reinterpret_cast<const uint8_t*>("a b0"), 4, 0), nullptr) << "no digit skipped";

    // htoa gives -1 for a non-hex character and accepts either case. tohex writes a NUL after the
    // digits, so 3 bytes need 7 chars.
    EXPECT_EQ(htoa('g'), -1);
    EXPECT_EQ(htoa('F'), 15);
    EXPECT_EQ(htoa('a'), 10);
    EXPECT_EQ(htoa('0'), 0);
    char out[7];
    tohex(out, three, 3);
    EXPECT_STREQ(out, "000102");
}

} // namespace
