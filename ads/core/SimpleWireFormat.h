#pragma once
#include <cstddef>
#include <cstdint>

// A growable protocol-buffer wire writer for the signal message. The buffer
// belongs to whoever made it. A write that cannot get memory leaves the
// buffer as it was and marks it failed; a failed buffer ignores further
// writes, so a half-written message is never sealed.
struct SimpleWireFormatBuffer {
    uint8_t* start = nullptr;
    size_t capacity = 0;
    uint8_t* cursor = nullptr;
    bool failed = false;
};

enum SimpleWireFormatWireType : uint32_t {
    kSimpleWireFormatVarint = 0,
    kSimpleWireFormatFixed64 = 1,
    kSimpleWireFormatLengthDelimited = 2,
    kSimpleWireFormatFixed32 = 5,
};

SimpleWireFormatBuffer* SimpleWireFormatMakeBuffer(size_t initialCapacity);
void SimpleWireFormatFreeBuffer(SimpleWireFormatBuffer* buffer);
size_t SimpleWireFormatUsedLength(const SimpleWireFormatBuffer* buffer);

void SimpleWireFormatWriteTag(uint32_t fieldNumber, uint32_t wireType, SimpleWireFormatBuffer* buffer);
void SimpleWireFormatWriteVarint32(uint32_t value, SimpleWireFormatBuffer* buffer);
void SimpleWireFormatWriteVarint64(uint64_t value, SimpleWireFormatBuffer* buffer);
void SimpleWireFormatWriteRaw(const void* bytes, size_t length, SimpleWireFormatBuffer* buffer);
void SimpleWireFormatWriteInt64(uint32_t fieldNumber, int64_t value, SimpleWireFormatBuffer* buffer);
void SimpleWireFormatWriteString(uint32_t fieldNumber, const char* string, SimpleWireFormatBuffer* buffer);

// A signal as a sign-extended 64-bit varint field. The name only labels the
// call; the wire carries the field number alone.
void WriteSignalInt32(uint32_t fieldNumber, const char* signalName, int32_t value, int unused,
                      SimpleWireFormatBuffer* buffer);
