/*
 * Implements the crash path's low-level helpers using plain system calls. It covers status
 * strings, task and thread ids, guarded memory reads, byte and integer helpers, a buffered file
 * and a protocol-buffer field encoder. rvcrash_writer_pack builds each field's key and value in a
 * small stack buffer and hands them to rvcrash_async_file_write. That function collects bytes in
 * the file's 256-byte buffer and drains it through rvcrash_async_writen. A caller finishes with
 * rvcrash_async_file_close, which writes out whatever is still buffered. Because a null file only
 * measures, callers can size a nested message before writing its header.
 */
#include "crashreporter/RVCrashAsync.h"

#include <cerrno>
#include <cstdlib>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

const char* rvcrash_async_strerror(int status)
{
    switch (status) {
    case RVCRASH_ESUCCESS: return "No error";
    case RVCRASH_EUNKNOWN: return "Unknown error";
    case RVCRASH_OUTPUT_ERR: return "Output file can not be opened (or written to)";
    case RVCRASH_ENOMEM: return "No memory available";
    case RVCRASH_ENOTSUP: return "Operation not supported";
    case RVCRASH_EINVAL: return "Invalid argument";
    case RVCRASH_EINTERNAL: return "Internal error";
    case RVCRASH_EACCESS: return "Access denied";
    case RVCRASH_ENOTFOUND: return "Not found";
    }
    return "Unhandled error code";
}

rvcrash_task_t rvcrash_task_self()
{
    return getpid();
}

rvcrash_thread_t rvcrash_thread_self()
{
    return static_cast<rvcrash_thread_t>(syscall(SYS_gettid));
}

int rvcrash_async_read_addr(rvcrash_task_t task, uint64_t address, void* dest, size_t len)
{
    if (len == 0)
        return RVCRASH_ESUCCESS;
    // Rejects ranges that wrap past 2^64. For example, address 0xFFFFFFFFFFFFFFF0 with len 0x20
    // sums to 0x10, which is below address.
    if (address + len < address)
        return RVCRASH_EINVAL;
    // process_vm_readv on the own pid reports unmapped source pages as
    // EFAULT instead of faulting, which is what a crash-time read needs.
    iovec local { dest, len };
    iovec remote { reinterpret_cast<void*>(static_cast<uintptr_t>(address)), len };
    // errno is saved and restored so that a failed read inside a signal handler leaves the
    // interrupted code's errno unchanged.
    int savedErrno = errno;
    ssize_t n = syscall(SYS_process_vm_readv, task, &local, 1UL, &remote, 1UL, 0UL);
    errno = savedErrno;
    // A short copy counts as a failure, so callers never see a partly filled dest reported as
    // success.
    if (n < 0 || static_cast<size_t>(n) != len)
        return RVCRASH_EACCESS;
    return RVCRASH_ESUCCESS;
}

void* rvcrash_async_memcpy(void* dest, const void* source, size_t n)
{
    // The volatile destination keeps each byte store as written, so the compiler cannot turn the
    // loop into a library call.
    auto* d = static_cast<volatile uint8_t*>(dest);
    auto* s = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
    return dest;
}

int rvcrash_async_strncmp(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        // Bytes compare as unsigned, so 0xFF sorts after 'a'. The loop stops early at a NUL common
        // to both strings.
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
    return 0;
}

size_t rvcrash_async_strlen(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

size_t rvcrash_async_format_int(char* out, size_t size, long long value)
{
    if (size == 0)
        return 0;
    char digits[24];
    size_t nd = 0;
    // The magnitude is taken in unsigned arithmetic so that LLONG_MIN works: its 19 digits fit in
    // digits[24].
    unsigned long long u = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // Digits are collected least significant first, so 120 gives '0','2','1'. The do-while makes 0
    // yield "0".
    do {
        digits[nd++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    size_t pos = 0;
    // pos + 1 < size always reserves a byte for the NUL. When space runs out the leading digits
    // are kept: 120 with size 3 gives "12" and returns 2.
    if (value < 0 && pos + 1 < size)
        out[pos++] = '-';
    while (nd > 0 && pos + 1 < size)
        out[pos++] = digits[--nd];
    out[pos] = '\0';
    return pos;
}

// ---- buffered output ----

void rvcrash_async_file_init(rvcrash_async_file* file, int fd, uint64_t output_limit)
{
    file->fd = fd;
    file->limit_bytes = output_limit;
    file->total_bytes = 0;
    file->buflen = 0;
}

ssize_t rvcrash_async_writen(int fd, const void* data, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = len;
    while (left > 0) {
        // Short writes are continued and EINTR is retried. A zero or negative result otherwise
        // returns -1.
        ssize_t n = write(fd, p, left);
        if (n <= 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
}

bool rvcrash_async_file_write(rvcrash_async_file* file, const void* data, size_t len)
{
    // The limit applies to the whole call: a write that would pass it is refused entirely and adds
    // nothing to total_bytes. total_bytes counts accepted bytes, even those still sitting in the
    // buffer.
    if (file->limit_bytes != 0 && file->total_bytes + len > file->limit_bytes)
        return false;
    file->total_bytes += len;

    // The buffer is drained first when the new bytes would not fit. For example, with buflen 250,
    // a 10-byte write flushes the 250 bytes and then buffers the 10.
    if (file->buflen + len > sizeof(file->buffer)) {
        if (rvcrash_async_writen(file->fd, file->buffer, file->buflen) < 0)
            return false;
        file->buflen = 0;
    }
    // Data larger than the whole buffer goes straight to the descriptor after the flush, which
    // keeps the output in order.
    if (len > sizeof(file->buffer))
        return rvcrash_async_writen(file->fd, data, len) >= 0;

    rvcrash_async_memcpy(file->buffer + file->buflen, data, len);
    file->buflen += static_cast<uint32_t>(len);
    return true;
}

bool rvcrash_async_file_flush(rvcrash_async_file* file)
{
    if (file->buflen == 0)
        return true;
    if (rvcrash_async_writen(file->fd, file->buffer, file->buflen) < 0)
        return false;
    file->buflen = 0;
    return true;
}

bool rvcrash_async_file_close(rvcrash_async_file* file)
{
    bool flushed = rvcrash_async_file_flush(file);
    // close runs even when the flush failed, so the descriptor is released either way.
    bool closed = close(file->fd) == 0;
    return flushed && closed;
}

// ---- field encoder ----

size_t uint64_pack(uint64_t value, uint8_t* out)
{
    size_t n = 0;
    // Writes 7 bits per byte, low group first, setting the high bit on every byte but the last.
    // For example, 300 becomes 0xAC 0x02. A 64-bit value takes at most 10 bytes.
    while (value >= 0x80) {
        out[n++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<uint8_t>(value);
    return n;
}

static size_t uint32_pack(uint32_t value, uint8_t* out)
{
    return uint64_pack(value, out);
}

static size_t int32_pack(int32_t value, uint8_t* out)
{
    if (value >= 0)
        return uint32_pack(static_cast<uint32_t>(value), out);
    // Negative values are sign-extended to 64 bits: always ten bytes.
    return uint64_pack(static_cast<uint64_t>(static_cast<int64_t>(value)), out);
}

static size_t fixed_pack(const void* value, size_t n, uint8_t* out)
{
    rvcrash_async_memcpy(out, value, n);
    return n;
}

// Maps each value type to its wire type: 0 is varint, 1 is 8 fixed bytes, 2 is length-delimited
// and 5 is 4 fixed bytes.
static int wire_type(int type)
{
    switch (type) {
    case RVCRASH_PB_INT32: case RVCRASH_PB_SINT32: case RVCRASH_PB_INT64: case RVCRASH_PB_SINT64:
    case RVCRASH_PB_UINT32: case RVCRASH_PB_UINT64: case RVCRASH_PB_BOOL: case RVCRASH_PB_ENUM:
        return 0;
    case RVCRASH_PB_SFIXED64: case RVCRASH_PB_FIXED64: case RVCRASH_PB_DOUBLE:
        return 1;
    case RVCRASH_PB_STRING: case RVCRASH_PB_BYTES: case RVCRASH_PB_MESSAGE:
        return 2;
    case RVCRASH_PB_SFIXED32: case RVCRASH_PB_FIXED32: case RVCRASH_PB_FLOAT:
        return 5;
    }
    abort();
}

size_t rvcrash_writer_pack(rvcrash_async_file* file, uint32_t field_id, int type, const void* value)
{
    if (type < 0 || type > RVCRASH_PB_MESSAGE)
        abort();

    // The scratch buffer holds the key (at most 5 bytes for a 32-bit field id shifted by 3) plus
    // one varint or fixed value (at most 10 bytes).
    uint8_t scratch[24];
    // The key is field_id shifted left by 3, ORed with the wire type. For example, field 1 as a
    // string gives (1 << 3) | 2 = 0x0A.
    size_t rv = uint64_pack((static_cast<uint64_t>(field_id) << 3) | static_cast<uint64_t>(wire_type(type)), scratch);
    const void* data = nullptr;
    size_t dataLen = 0;

    switch (type) {
    case RVCRASH_PB_INT32:
        rv += int32_pack(*static_cast<const int32_t*>(value), scratch + rv);
        break;
    case RVCRASH_PB_SINT32: {
        int32_t n = *static_cast<const int32_t*>(value);
        // Zigzag maps small magnitudes to small varints: 0 becomes 0, -1 becomes 1, 1 becomes 2
        // and -2 becomes 3.
        rv += uint32_pack((static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31), scratch + rv);
        break;
    }
    case RVCRASH_PB_SINT64: {
        int64_t n = *static_cast<const int64_t*>(value);
        rv += uint64_pack((static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63), scratch + rv);
        break;
    }
    case RVCRASH_PB_UINT32: case RVCRASH_PB_ENUM:
        rv += uint32_pack(*static_cast<const uint32_t*>(value), scratch + rv);
        break;
    case RVCRASH_PB_INT64: case RVCRASH_PB_UINT64:
        rv += uint64_pack(*static_cast<const uint64_t*>(value), scratch + rv);
        break;
    case RVCRASH_PB_BOOL:
        // The value's first byte is written unchanged as the varint, which forms one valid byte
        // only below 0x80.
        scratch[rv++] = *static_cast<const uint8_t*>(value);
        break;
    case RVCRASH_PB_SFIXED32: case RVCRASH_PB_FIXED32: case RVCRASH_PB_FLOAT:
        rv += fixed_pack(value, 4, scratch + rv);
        break;
    case RVCRASH_PB_SFIXED64: case RVCRASH_PB_FIXED64: case RVCRASH_PB_DOUBLE:
        rv += fixed_pack(value, 8, scratch + rv);
        break;
    case RVCRASH_PB_STRING: {
        const char* s = static_cast<const char*>(value);
        dataLen = rvcrash_async_strlen(s);
        data = s;
        // Only the length prefix goes into scratch. The string's bytes are passed to the file
        // separately, so long payloads are never copied into the buffer.
        rv += uint64_pack(dataLen, scratch + rv);
        break;
    }
    case RVCRASH_PB_BYTES: {
        const auto* b = static_cast<const rvcrash_pb_binary*>(value);
        dataLen = b->len;
        data = b->data;
        rv += uint64_pack(dataLen, scratch + rv);
        break;
    }
    case RVCRASH_PB_MESSAGE:
        // For a message only the key and the length prefix are emitted. The sub-fields follow as
        // separate calls, and their total is what value must hold.
        rv += uint64_pack(*static_cast<const uint64_t*>(value), scratch + rv);
        break;
    }

    // The same size is returned with or without a file, which is what lets a null-file call
    // measure a field.
    if (file != nullptr) {
        rvcrash_async_file_write(file, scratch, rv);
        if (dataLen > 0)
            rvcrash_async_file_write(file, data, dataLen);
    }
    return rv + dataLen;
}
