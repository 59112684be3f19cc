// Keyed archives in the data directory: the analytics sender's block index,
// session archives, and the keyed values every archive is read through.
#include "fuzz/FuzzSupport.h"

#include "analytics/DuzezuDataSender.h"
#include "analytics/DuzezuReportWriter.h"
#include "analytics/DuzezuSession.h"
#include "platform/foundation/KeyedArchive.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto archive = platform::KeyedArchive::decode(fuzzsupport::bytes(data, size));
    if (!archive.ok())
        return 0;
    if (const auto index = DuzezuDataSenderIndex::decode(archive.value))
        (void)platform::KeyedArchive::encode(index->encode());
    if (const auto session = DuzezuSession::decode(archive.value)) {
        // A left-over session goes into the next upload.
        const std::shared_ptr<const DuzezuSessionFields> fields = session;
        (void)DuzezuReportWriter::dataForSessions(*session, {}, {fields});
    }
    platform::KeyedDecoder decoder(archive.value);
    for (const QString& key : {QStringLiteral("identifier"), QStringLiteral("creationDate"), QStringLiteral("dataSize")}) {
        (void)decoder.decodeString(key);
        (void)decoder.decodeDate(key);
        (void)decoder.decodeInt(key);
        (void)decoder.decodeDouble(key);
        (void)decoder.decodeData(key);
        (void)decoder.decodeBool(key);
    }
    return 0;
}
