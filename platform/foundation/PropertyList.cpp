/*
 * Converts between QVariant trees and property lists through libplist. fromData parses XML or
 * binary bytes into QVariant values, and toXml and toBinary build a libplist tree from a QVariant
 * and serialise it. toVariant and fromVariant map node types recursively, and dates shift between
 * the Unix epoch and the property-list reference date. Binary input is screened by
 * binaryListIsSafe before libplist sees it, and each libplist tree is released through PlistPtr.
 */
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform {
namespace {

// Property-list dates count from 2001-01-01 UTC.
constexpr qint64 kReferenceDateOffset = 978307200;

// Lets unique_ptr free a libplist tree, root and children together, on every return path.
struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

QVariant toVariant(plist_t node, int depth)
{
    // A null node, or nesting deeper than 64 levels, gives an invalid QVariant instead of
    // recursing further.
    if (!node || depth > 64)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Binary lists keep negatives as two's complement.
        if (v > uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(v);
        return qint64(v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        const char* s = plist_get_string_ptr(node, &len);
        // The length is passed along, so the text is not cut at the first NUL.
        return s ? QString::fromUtf8(s, qsizetype(len)) : QString();
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char* d = plist_get_data_ptr(node, &len);
        return d ? QByteArray(d, qsizetype(len)) : QByteArray();
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // E.g. sec 0 and usec 500000 give 978307200 * 1000 + 500 milliseconds after the Unix
        // epoch: half a second past the reference date, in UTC.
        return QDateTime::fromMSecsSinceEpoch((qint64(sec) + kReferenceDateOffset) * 1000 + usec / 1000,
                                              QTimeZone::utc());
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        // Items that cannot be converted stay in the list as invalid QVariants, so indexes are
        // kept.
        for (uint32_t i = 0; i < n; ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // A null key marks the end; each key is a copy and is freed after use.
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            // A duplicate key keeps the last value, as QVariantMap holds one value per key.
            map.insert(QString::fromUtf8(key), toVariant(value, depth + 1));
            free(key);
        }
        free(it);
        return map;
    }
    default:
        return {};
    }
}

plist_t fromVariant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Every integer type is stored as its 64-bit two's-complement pattern; e.g. -1 becomes
        // 0xFFFFFFFFFFFFFFFF.
        return plist_new_uint(uint64_t(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QDateTime: {
        // E.g. the reference date itself, 978307200000 ms after the Unix epoch, becomes 0 seconds
        // and 0 microseconds.
        const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - kReferenceDateOffset * 1000;
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t a = plist_new_array();
        for (const QVariant& e : v.toList())
            plist_array_append_item(a, fromVariant(e));
        return a;
    }
    case QMetaType::QVariantMap: {
        plist_t d = plist_new_dict();
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            plist_dict_set_item(d, it.key().toUtf8().constData(), fromVariant(it.value()));
        return d;
    }
    default:
        // Any other type, QString included, is written as its toString() text.
        return plist_new_string(v.toString().toUtf8().constData());
    }
}

// Reads a big-endian unsigned number of `size` bytes at `at`.
bool readNumber(const QByteArray& data, qint64 at, int size, quint64* out)
{
    // Rejects sizes outside 1 to 8 and ranges that leave the buffer; e.g. size 2 over the bytes
    // 0x01 0x02 reads 258.
    if (size < 1 || size > 8 || at < 0 || at + size > data.size())
        return false;
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | quint8(data[at + i]);
    *out = v;
    return true;
}

// libplist stops the process (an assertion) when it hands out a key or a
// string holding a NUL character, and a binary list can hold one. Such a
// list, or one whose object table cannot be followed, is refused before it
// reaches libplist.
bool binaryListIsSafe(const QByteArray& data)
{
    const qint64 size = data.size();
    // Needs at least the 8-byte header and the 32-byte trailer.
    if (size < 8 + 32)
        return false;
    const qint64 trailer = size - 32;
    // The trailer holds the width of each offset-table entry at byte 6, the object count at byte 8
    // and the offset table's position at byte 24.
    const int offsetSize = quint8(data[trailer + 6]);
    quint64 count = 0, tableOffset = 0;
    if (!readNumber(data, trailer + 8, 8, &count) || !readNumber(data, trailer + 24, 8, &tableOffset))
        return false;
    // The whole offset table must lie before the trailer; count is bounded by the data size first,
    // so the product cannot overflow.
    if (offsetSize < 1 || offsetSize > 8 || count > quint64(size) || tableOffset > quint64(trailer)
        || count * quint64(offsetSize) > quint64(trailer) - tableOffset)
        return false;
    for (quint64 i = 0; i < count; ++i) {
        quint64 at = 0;
        // Each object must start before the trailer.
        if (!readNumber(data, qint64(tableOffset + i * quint64(offsetSize)), offsetSize, &at) || at >= quint64(trailer))
            return false;
        const quint8 marker = quint8(data[qint64(at)]);
        const int kind = marker >> 4;
        // Marker kinds 0x5 and 0x6 are one-byte and two-byte text, and only those are scanned for
        // NUL.
        if (kind != 0x5 && kind != 0x6)
            continue; // not text
        quint64 length = marker & 0xf;
        qint64 start = qint64(at) + 1;
        // A low nibble of 0xf means the length follows as an integer object of 1, 2, 4 or 8 bytes;
        // e.g. a following marker of 0x11 gives a 2-byte length.
        if (length == 0xf) {
            const quint8 intMarker = start < trailer ? quint8(data[start]) : 0;
            if ((intMarker >> 4) != 0x1 || (intMarker & 0xf) > 3)
                return false;
            const int lengthSize = 1 << (intMarker & 0xf);
            if (!readNumber(data, start + 1, lengthSize, &length))
                return false;
            start += 1 + lengthSize;
        }
        const int unit = kind == 0x5 ? 1 : 2;
        // The text must end before the trailer; dividing instead of multiplying keeps a huge
        // length from overflowing.
        if (length > quint64(trailer - start) / quint64(unit))
            return false;
        const qint64 end = start + qint64(length) * unit;
        for (qint64 p = start; p < end; p += unit) {
            // A zero byte, or a zero two-byte unit, refuses the whole list.
            if (data[p] == '\0' && (unit == 1 || data[p + 1] == '\0'))
                return false;
        }
    }
    return true;
}

} // namespace

QVariant PropertyList::fromData(const QByteArray& data, QString* error)
{
    plist_t root = nullptr;
    // Only the first bytes are needed to tell binary from XML.
    const bool binary = plist_is_binary(data.constData(), uint32_t(std::min<qsizetype>(data.size(), 8)));
    // Empty data, data too long for libplist's 32-bit length, and binary lists that fail the
    // screen are never parsed, so root stays null and they are reported as unreadable.
    if (!data.isEmpty() && data.size() < std::numeric_limits<uint32_t>::max() && (!binary || binaryListIsSafe(data)))
        plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    PlistPtr guard(root);
    if (!root) {
        if (error)
            *error = QStringLiteral("The data couldn't be read because it isn't in the correct format.");
        return {};
    }
    // A tree whose root has an unsupported type still yields an invalid QVariant, without setting
    // error.
    return toVariant(root, 0);
}

QByteArray PropertyList::toXml(const QVariant& value)
{
    PlistPtr root(fromVariant(value));
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &out, &len);
    // The bytes are copied into the QByteArray before libplist's buffer is freed.
    QByteArray result(out, qsizetype(len));
    plist_to_xml_free(out);
    return result;
}

QByteArray PropertyList::toBinary(const QVariant& value)
{
    PlistPtr root(fromVariant(value));
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &out, &len);
    QByteArray result(out, qsizetype(len));
    plist_to_bin_free(out);
    return result;
}

} // namespace platform
