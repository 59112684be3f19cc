#pragma once
#include "platform/media/SoundOutputs.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace testsupport {

// While alive, the machine seems to have these sound outputs (ids only:
// each plays on the default device).
class ScopedSoundOutputs {
public:
    explicit ScopedSoundOutputs(const QList<QByteArray>& outputs = {QByteArrayLiteral("speakers")})
    {
        platform::SoundOutputs::setProvider([outputs] { return outputs; });
    }
    ~ScopedSoundOutputs() { platform::SoundOutputs::setProvider({}); }
    ScopedSoundOutputs(const ScopedSoundOutputs&) = delete;
    ScopedSoundOutputs& operator=(const ScopedSoundOutputs&) = delete;
};

// Writes a short song as an .m4a file: an MP4 container whose one audio
// track is AAC. GStreamer reads the container (gstreamer1.0-plugins-good)
// but Debian 12 has no AAC decoder without further packages, so the file is
// found and loaded but cannot be decoded.
inline bool writeAacSong(const QString& path)
{
    const auto u16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToBigEndian(v, b.data());
        return b;
    };
    const auto u32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToBigEndian(v, b.data());
        return b;
    };
    const auto box = [&](const char* type, const QByteArray& body) { return u32(quint32(8 + body.size())) + type + body; };
    const auto fullBox = [&](const char* type, quint32 flags, const QByteArray& body) { return box(type, u32(flags) + body); };
    const QByteArray matrix = u32(0x10000) + u32(0) + u32(0) + u32(0) + u32(0x10000) + u32(0) + u32(0) + u32(0) + u32(0x40000000);

    constexpr quint32 kRate = 44100, kFrames = 10, kFrameSamples = 1024;
    const QByteArray frame = QByteArray::fromHex("211004608c1c") + QByteArray(20, '\0');
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + u32(0) + "M4A mp42isom");
    const QByteArray mvhd = fullBox("mvhd", 0, u32(0) + u32(0) + u32(kRate) + u32(kFrames * kFrameSamples) + u32(0x10000) + u16(0x100)
                                                   + QByteArray(10, '\0') + matrix + QByteArray(24, '\0') + u32(2));
    const QByteArray tkhd = fullBox("tkhd", 7, u32(0) + u32(0) + u32(1) + u32(0) + u32(kFrames * kFrameSamples) + QByteArray(8, '\0')
                                                   + u16(0) + u16(0) + u16(0x100) + u16(0) + matrix + u32(0) + u32(0));
    const QByteArray mdhd = fullBox("mdhd", 0, u32(0) + u32(0) + u32(kRate) + u32(kFrames * kFrameSamples) + u16(0x55c4) + u16(0));
    const QByteArray hdlr = fullBox("hdlr", 0, u32(0) + "soun" + QByteArray(12, '\0') + QByteArray("SoundHandler", 13));
    const QByteArray smhd = fullBox("smhd", 0, u16(0) + u16(0));
    const QByteArray dinf = box("dinf", fullBox("dref", 0, u32(1) + fullBox("url ", 1, {})));
    // The elementary stream descriptor: AAC LC, 44.1 kHz, stereo.
    const QByteArray specific = QByteArray::fromHex("0502") + QByteArray::fromHex("1210");
    const QByteArray config = QByteArray::fromHex("04") + char(13 + specific.size()) + QByteArray::fromHex("4015") + QByteArray(3, '\0')
                              + u32(128000) + u32(128000) + specific;
    const QByteArray sl = QByteArray::fromHex("060102");
    const QByteArray esds = fullBox("esds", 0, QByteArray::fromHex("03") + char(3 + config.size() + sl.size()) + u16(1) + QByteArray(1, '\0')
                                                   + config + sl);
    const QByteArray mp4a = box("mp4a", QByteArray(6, '\0') + u16(1) + QByteArray(8, '\0') + u16(2) + u16(16) + u16(0) + u16(0)
                                            + u32(kRate << 16) + esds);
    const QByteArray sampleTables = fullBox("stsd", 0, u32(1) + mp4a) + fullBox("stts", 0, u32(1) + u32(kFrames) + u32(kFrameSamples))
                                    + fullBox("stsc", 0, u32(1) + u32(1) + u32(kFrames) + u32(1))
                                    + fullBox("stsz", 0, u32(quint32(frame.size())) + u32(kFrames));
    const auto moov = [&](quint32 dataOffset) {
        const QByteArray stbl = box("stbl", sampleTables + fullBox("stco", 0, u32(1) + u32(dataOffset)));
        return box("moov", mvhd + box("trak", tkhd + box("mdia", mdhd + hdlr + box("minf", smhd + dinf + stbl))));
    };
    const quint32 dataOffset = quint32(ftyp.size() + moov(0).size() + 8);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(ftyp + moov(dataOffset) + box("mdat", frame.repeated(kFrames))) > 0;
}

} // namespace testsupport
