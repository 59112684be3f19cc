/*
 * Writes protobuf-style wire data into a growable byte buffer allocated with malloc. Before each
 * write, reserve grows the block, and it sets the buffer's failed flag on overflow or allocation
 * failure; once that flag is set, every later write does nothing. Buffers come from
 * SimpleWireFormatMakeBuffer and are released through SimpleWireFormatFreeBuffer.
 */
#include "ads/core/SimpleWireFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
bool reserve(SimpleWireFormatBuffer* b, size_t needed)
{
    if (!b || b->failed)
        return false;
    const size_t used = static_cast<size_t>(b->cursor - b->start);
    if (b->capacity - used >= needed)
        return true;
    // A request that would push the used size to SIZE_MAX / 2 or beyond marks the buffer failed.
    if (needed > SIZE_MAX / 2 - used) {
        b->failed = true;
        return false;
    }
    // The buffer grows at least by doubling: capacity 16, used 14 and needed 5 give 32.
    const size_t grown = std::max(b->capacity * 2, used + needed);
    auto* bytes = static_cast<uint8_t*>(std::realloc(b->start, grown));
    // realloc leaves the old block intact when it fails, so start still points at memory that the
    // later free releases.
    if (!bytes) {
        b->failed = true;
        return false;
    }
    b->start = bytes;
    b->cursor = bytes + used;
    b->capacity = grown;
    return true;
}
} // namespace

SimpleWireFormatBuffer* SimpleWireFormatMakeBuffer(size_t initialCapacity)
{
    auto* b = new (std::nothrow) SimpleWireFormatBuffer;
    if (!b)
        return nullptr;
    // The capacity is at least one byte, so a zero request still gets a real block.
    b->capacity = std::max<size_t>(initialCapacity, 1);
    b->start = static_cast<uint8_t*>(std::malloc(b->capacity));
    if (!b->start) {
        delete b;
        return nullptr;
    }
    b->cursor = b->start;
    return b;
}

void SimpleWireFormatFreeBuffer(SimpleWireFormatBuffer* buffer)
{
    if (!buffer)
        return;
    std::free(buffer->start);
    delete buffer;
}

size_t SimpleWireFormatUsedLength(const SimpleWireFormatBuffer* buffer)
{
    return buffer ? static_cast<size_t>(buffer->cursor - buffer->start) : 0;
}

void SimpleWireFormatWriteVarint32(uint32_t value, SimpleWireFormatBuffer* buffer)
{
    // Five bytes hold the longest 32-bit varint, at seven bits per byte.
    if (!reserve(buffer, 5))
        return;
    // Seven bits go into each byte, low bits first, with the top bit set on every byte but the
    // last: 300 is written as 0xAC 0x02.
    while (value >= 0x80) {
        *buffer->cursor++ = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    *buffer->cursor++ = static_cast<uint8_t>(value);
}

void SimpleWireFormatWriteVarint64(uint64_t value, SimpleWireFormatBuffer* buffer)
{
    if (!reserve(buffer, 10))
        return;
    while (value >= 0x80) {
        *buffer->cursor++ = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    *buffer->cursor++ = static_cast<uint8_t>(value);
}

void SimpleWireFormatWriteTag(uint32_t fieldNumber, uint32_t wireType, SimpleWireFormatBuffer* buffer)
{
    // The field number sits above the three-bit wire type, so field 2 with wire type 2 gives 0x12.
    SimpleWireFormatWriteVarint32((fieldNumber << 3) | (wireType & 7), buffer);
}

void SimpleWireFormatWriteRaw(const void* bytes, size_t length, SimpleWireFormatBuffer* buffer)
{
    if (length == 0 || !bytes || !reserve(buffer, length))
        return;
    std::memcpy(buffer->cursor, bytes, length);
    buffer->cursor += length;
}

void SimpleWireFormatWriteInt64(uint32_t fieldNumber, int64_t value, SimpleWireFormatBuffer* buffer)
{
    SimpleWireFormatWriteTag(fieldNumber, kSimpleWireFormatVarint, buffer);
    // A negative value is sent as its 64-bit two's complement, so -1 takes ten bytes.
    SimpleWireFormatWriteVarint64(static_cast<uint64_t>(value), buffer);
}

void SimpleWireFormatWriteString(uint32_t fieldNumber, const char* string, SimpleWireFormatBuffer* buffer)
{
    // A null string writes nothing, not even the tag; an empty one writes the tag and a zero
    // length.
    if (!string)
        return;
    const size_t length = std::strlen(string);
    SimpleWireFormatWriteTag(fieldNumber, kSimpleWireFormatLengthDelimited, buffer);
    SimpleWireFormatWriteVarint32(static_cast<uint32_t>(length), buffer);
    SimpleWireFormatWriteRaw(string, length, buffer);
}

void WriteSignalInt32(uint32_t fieldNumber, const char* /*signalName*/, int32_t value, int /*unused*/,
                      SimpleWireFormatBuffer* buffer)
{
    // The value is widened to 64 bits, so a negative int32 also takes ten bytes; the name and the
    // last argument are not used.
    SimpleWireFormatWriteInt64(fieldNumber, static_cast<int64_t>(value), buffer);
}
