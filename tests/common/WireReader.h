/*
 * Every reader takes the next bytes from one shared cursor, most significant byte first, and moves
 * past them. All typed reads go through be() or bytes(), so fields must be read in the order they
 * were written. str() expects a two-byte length before its UTF-8 text.
 */
#pragma once
// Reads big-endian wire data field by field; reading past the end throws, so
// a short payload fails the test that reads it.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace testsupport {

class WireReader {
public:
    explicit WireReader(QByteArray b) : b_(std::move(b)) {}
    uint64_t be(int n)
    {
        need(n);
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | uint8_t(b_[pos_ + i]);
        pos_ += n;
        return v;
    }
    int u8() { return int(be(1)); }
    int u16() { return int(be(2)); }
    // The bytes FF FF FF FE give 0xFFFFFFFE from be(4), which the cast through int32_t turns into
    // -2.
    int32_t i32() { return int32_t(uint32_t(be(4))); }
    int64_t i64() { return int64_t(be(8)); }
    double f64()
    {
        const uint64_t v = be(8);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    float f32()
    {
        const uint32_t v = uint32_t(be(4));
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    QByteArray bytes(qsizetype n)
    {
        need(n);
        const QByteArray out = b_.mid(pos_, n);
        pos_ += n;
        return out;
    }
    // The bytes 00 03 'a' 'b' 'c' read as a length of 3 and then "abc", moving pos() on by 5.
    QString str() { return QString::fromUtf8(bytes(u16())); }
    qsizetype pos() const { return pos_; }
    bool atEnd() const { return pos_ == b_.size(); }

private:
    void need(qsizetype n)
    {
        if (n < 0 || pos_ + n > b_.size())
            throw std::runtime_error("payload ends early");
    }
    QByteArray b_;
    qsizetype pos_ = 0;
};

} // namespace testsupport
