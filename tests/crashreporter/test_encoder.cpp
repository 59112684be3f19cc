// The field encoder and the buffered, size-limited output file.

#include "crashreporter/RVCrashAsync.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A pipe to read what reached the descriptor.
struct Pipe {
    // fds[0] is the read end and fds[1] the write end; both are non-blocking, so drain() stops
    // when nothing is left.
    int fds[2] {};
    Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0); }
    // A write end set to -1 has already been handed off and is skipped.
    ~Pipe() { close(fds[0]); if (fds[1] >= 0) close(fds[1]); }
    QByteArray drain()
    {
        QByteArray out;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
            out.append(buffer, n);
        return out;
    }
};

// Packs one field twice. The first call, with no file, returns the size; the second writes to a
// pipe. Both sizes must agree, and the drained bytes must match that size.
QByteArray packed(uint32_t field, int type, const void* value)
{
    Pipe p;
    rvcrash_async_file file;
    rvcrash_async_file_init(&file, p.fds[1], 0);
    size_t measured = rvcrash_writer_pack(nullptr, field, type, value);
    size_t written = rvcrash_writer_pack(&file, field, type, value);
    EXPECT_EQ(measured, written);
    EXPECT_TRUE(rvcrash_async_file_flush(&file));
    QByteArray bytes = p.drain();
    EXPECT_EQ(static_cast<size_t>(bytes.size()), written);
    return bytes;
}

} // namespace

// Each expected value is a protobuf key byte, field << 3 | wire type, followed by the value.
// Example: int32 150 on field 1 gives key 0x08, then 150 as 0x96 0x01, since 150 = 0x16 + 1 * 128.
TEST(FieldEncoder, EncodesFieldsAsProtocolBuffersDo)
{
    // Negative int32 values are sign-extended to 64 bits, so -1 takes ten varint bytes.
    int32_t minusOne = -1, minusTwo = -2, zero = 0;
    int32_t bigPositive = 150;
    // 300 = 0x12c encodes as 0xac 0x02: the low seven bits 0x2c with the continuation bit, then 2.
    uint64_t u300 = 300;
    uint64_t uMax = ~0ULL;
    uint32_t u1 = 1;
    int64_t sMinus1 = -1;
    uint8_t yes = 1;
    // For a message, the value is the length of the submessage that follows; only the key 0x32
    // (field 6, wire type 2) and the length are written.
    uint64_t messageLength = 5;
    // 1.0f is 0x3f800000, written little-endian after key 0x0d.
    float f = 1.0f;
    rvcrash_pb_binary bin { 3, "xyz" };
    struct Case {
        const char* what;
        uint32_t field;
        int type;
        const void* value;
        QByteArray expected;
    } cases[] = {
        { "int32 -1 takes ten value bytes", 1, RVCRASH_PB_INT32, &minusOne, QByteArray::fromHex("08ffffffffffffffffff01") },
        { "int32 -2", 1, RVCRASH_PB_INT32, &minusTwo, QByteArray::fromHex("08feffffffffffffffff01") },
        { "int32 0", 1, RVCRASH_PB_INT32, &zero, QByteArray::fromHex("0800") },
        { "int32 150", 1, RVCRASH_PB_INT32, &bigPositive, QByteArray::fromHex("089601") },
        { "uint64 300", 3, RVCRASH_PB_UINT64, &u300, QByteArray::fromHex("18ac02") },
        { "uint64 max", 1, RVCRASH_PB_UINT64, &uMax, QByteArray::fromHex("08ffffffffffffffffff01") },
        { "sint32 -1 zigzags to 1", 2, RVCRASH_PB_SINT32, &minusOne, QByteArray::fromHex("1001") },
        { "sint64 -1 zigzags to 1", 2, RVCRASH_PB_SINT64, &sMinus1, QByteArray::fromHex("1001") },
        { "enum", 1, RVCRASH_PB_ENUM, &u1, QByteArray::fromHex("0801") },
        { "bool", 3, RVCRASH_PB_BOOL, &yes, QByteArray::fromHex("1801") },
        { "string", 1, RVCRASH_PB_STRING, "ab", QByteArray::fromHex("0a026162") },
        { "bytes", 4, RVCRASH_PB_BYTES, &bin, QByteArray::fromHex("2203") + "xyz" },
        { "message writes key and length only", 6, RVCRASH_PB_MESSAGE, &messageLength, QByteArray::fromHex("3205") },
        { "fixed32 float", 1, RVCRASH_PB_FLOAT, &f, QByteArray::fromHex("0d0000803f") },
        { "fixed64", 1, RVCRASH_PB_FIXED64, &u300, QByteArray::fromHex("092c01000000000000") },
        { "field number past 2^29 - 1", (1u << 29), RVCRASH_PB_UINT32, &u1, QByteArray::fromHex("808080801001") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(packed(c.field, c.type, c.value).toHex(), c.expected.toHex()) << c.what;
}

TEST(FieldEncoder, VarintLengths)
{
    uint8_t out[10];
    // Seven bits per byte: 127 fits in one byte, 128 needs two, and 64 bits need ten.
    EXPECT_EQ(uint64_pack(0, out), 1u);
    EXPECT_EQ(uint64_pack(127, out), 1u);
    EXPECT_EQ(uint64_pack(128, out), 2u);
    EXPECT_EQ(uint64_pack(~0ULL, out), 10u);
}

// 17 is not a known field type; packing it must kill the process even when only measuring.
TEST(FieldEncoder, TypeAboveMessageStopsTheProcess)
{
    uint32_t v = 1;
    EXPECT_DEATH(rvcrash_writer_pack(nullptr, 1, 17, &v), "");
}

// A write that does not fit the 256-byte buffer goes straight to the descriptor when the buffer is
// empty. Otherwise the buffered bytes are flushed first and the new write is buffered.
TEST(AsyncFile, BuffersUpTo256BytesAndWritesLargerBlocksStraightThrough)
{
    Pipe p;
    rvcrash_async_file file;
    rvcrash_async_file_init(&file, p.fds[1], 0);
    QByteArray big(300, 'a');
    EXPECT_TRUE(rvcrash_async_file_write(&file, big.constData(), big.size()));
    EXPECT_EQ(p.drain(), big) << "a 300-byte write into an empty buffer goes straight out";
    EXPECT_EQ(file.buflen, 0u);

    QByteArray first(250, 'b');
    EXPECT_TRUE(rvcrash_async_file_write(&file, first.constData(), first.size()));
    EXPECT_TRUE(p.drain().isEmpty()) << "250 bytes stay buffered";
    QByteArray second(10, 'c');
    EXPECT_TRUE(rvcrash_async_file_write(&file, second.constData(), second.size()));
    // 250 + 10 = 260 exceeds 256, so the buffered 250 go out and the 10 bytes stay behind.
    EXPECT_EQ(p.drain(), first) << "the next write flushes the 250 first";
    EXPECT_EQ(file.buflen, 10u);
    EXPECT_TRUE(rvcrash_async_file_flush(&file));
    EXPECT_EQ(p.drain(), second);
}

// With a 65536-byte limit and 65530 already counted, 10 more would reach 65540 and are refused
// without changing the count; 4 more reach 65534 and pass.
TEST(AsyncFile, RefusesWritesPastTheLimitButAcceptsLaterOnesThatFit)
{
    Pipe p;
    rvcrash_async_file file;
    rvcrash_async_file_init(&file, p.fds[1], 65536);
    file.total_bytes = 65530;
    EXPECT_FALSE(rvcrash_async_file_write(&file, "0123456789", 10));
    EXPECT_EQ(file.total_bytes, 65530u);
    EXPECT_TRUE(rvcrash_async_file_write(&file, "abcd", 4));
    EXPECT_EQ(file.total_bytes, 65534u);
    EXPECT_TRUE(rvcrash_async_file_flush(&file));
    EXPECT_EQ(p.drain(), QByteArray("abcd"));
}

TEST(AsyncFile, ReportsAFailedDescriptor)
{
    Pipe p;
    rvcrash_async_file file;
    rvcrash_async_file_init(&file, p.fds[1], 0);
    EXPECT_TRUE(rvcrash_async_file_write(&file, "abc", 3));
    // The reader is closed so the flush hits a broken pipe. /dev/null takes its place so the Pipe
    // destructor still closes a valid descriptor.
    close(p.fds[0]);
    p.fds[0] = open("/dev/null", O_RDONLY);
    // Ignoring SIGPIPE turns the broken pipe into a failed write instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(rvcrash_async_file_close(&file)) << "flushing into a pipe without reader fails";
    // Marked -1 so the Pipe destructor skips the write end.
    p.fds[1] = -1;
}

TEST(AsyncHelpers, ReadAddressFailsCleanlyOnUnmappedMemory)
{
    int value = 42, out = 0;
    EXPECT_EQ(rvcrash_async_read_addr(rvcrash_task_self(), reinterpret_cast<uintptr_t>(&value), &out, sizeof(out)), RVCRASH_ESUCCESS);
    EXPECT_EQ(out, 42);
    // Address 16 lies in the unmapped low page, and the read must return RVCRASH_EACCESS without
    // faulting.
    EXPECT_EQ(rvcrash_async_read_addr(rvcrash_task_self(), 16, &out, sizeof(out)), RVCRASH_EACCESS);
}

TEST(AsyncHelpers, StrncmpAndStrerror)
{
    EXPECT_EQ(rvcrash_async_strncmp("abc", "abc", 10), 0);
    // Only the first three characters are compared, so the differing fourth is ignored.
    EXPECT_EQ(rvcrash_async_strncmp("abcX", "abcY", 3), 0);
    EXPECT_LT(rvcrash_async_strncmp("abA", "abB", 3), 0);
    EXPECT_STREQ(rvcrash_async_strerror(RVCRASH_ENOTFOUND), "Not found");
    // An unknown code gets a fixed fallback text.
    EXPECT_STREQ(rvcrash_async_strerror(99), "Unhandled error code");
}
