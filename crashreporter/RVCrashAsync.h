#pragma once
// Async-signal-safe primitives of the crash path: the protocol-buffer field
// encoder, a buffered output file with a size limit, safe memory reads and
// small byte helpers. Nothing here allocates, locks or calls into libc
// beyond plain system calls.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Status codes shared by the async helpers.
enum rvcrash_error_t : int {
    RVCRASH_ESUCCESS = 0,
    RVCRASH_EUNKNOWN = 1,
    RVCRASH_OUTPUT_ERR = 2,
    RVCRASH_ENOMEM = 3,
    RVCRASH_ENOTSUP = 4,
    RVCRASH_EINVAL = 5,
    RVCRASH_EINTERNAL = 6,
    RVCRASH_EACCESS = 7,
    RVCRASH_ENOTFOUND = 8,
};

const char* rvcrash_async_strerror(int status);

// The process whose memory is read; on Linux only the own process (a pid).
using rvcrash_task_t = pid_t;
// A thread of the task (a Linux thread id).
using rvcrash_thread_t = pid_t;

rvcrash_task_t rvcrash_task_self();
rvcrash_thread_t rvcrash_thread_self();

// Copies `len` bytes at `address` of the task into `dest`; fails cleanly
// (RVCRASH_EACCESS) when any byte is unmapped or unreadable.
int rvcrash_async_read_addr(rvcrash_task_t task, uint64_t address, void* dest, size_t len);

void* rvcrash_async_memcpy(void* dest, const void* source, size_t n);
int rvcrash_async_strncmp(const char* a, const char* b, size_t n);
size_t rvcrash_async_strlen(const char* s);
// Writes the decimal text of `value` (with a leading '-' when negative) into
// `out` (NUL-terminated, at most `size` bytes); returns the length.
size_t rvcrash_async_format_int(char* out, size_t size, long long value);

// Buffered output file. Lives on the caller's stack.
enum { RVCRASH_ASYNC_FILE_BUFLEN = 256 };
struct rvcrash_async_file {
    int fd;
    uint64_t limit_bytes;  // 0 = no limit
    uint64_t total_bytes;
    uint32_t buflen;
    char buffer[RVCRASH_ASYNC_FILE_BUFLEN];
};

void rvcrash_async_file_init(rvcrash_async_file* file, int fd, uint64_t output_limit);
bool rvcrash_async_file_write(rvcrash_async_file* file, const void* data, size_t len);
bool rvcrash_async_file_flush(rvcrash_async_file* file);
bool rvcrash_async_file_close(rvcrash_async_file* file);
ssize_t rvcrash_async_writen(int fd, const void* data, size_t len);

// Value types, numbered as protobuf-c numbers them.
enum rvcrash_pb_type : int {
    RVCRASH_PB_INT32 = 0,
    RVCRASH_PB_SINT32 = 1,
    RVCRASH_PB_SFIXED32 = 2,
    RVCRASH_PB_INT64 = 3,
    RVCRASH_PB_SINT64 = 4,
    RVCRASH_PB_SFIXED64 = 5,
    RVCRASH_PB_UINT32 = 6,
    RVCRASH_PB_FIXED32 = 7,
    RVCRASH_PB_UINT64 = 8,
    RVCRASH_PB_FIXED64 = 9,
    RVCRASH_PB_FLOAT = 10,
    RVCRASH_PB_DOUBLE = 11,
    RVCRASH_PB_BOOL = 12,
    RVCRASH_PB_ENUM = 13,
    RVCRASH_PB_STRING = 14,
    RVCRASH_PB_BYTES = 15,
    RVCRASH_PB_MESSAGE = 16,
};

// Value of a bytes field.
struct rvcrash_pb_binary {
    uint32_t len;
    const void* data;
};

// Encodes one field; with a null file only measures it. For a message the
// value is its measured length and only the key and length are written.
size_t rvcrash_writer_pack(rvcrash_async_file* file, uint32_t field_id, int type, const void* value);
size_t uint64_pack(uint64_t value, uint8_t* out);
