/*
 * Maintains the application-wide request and click statistics and the per-slot statistic
 * dictionaries for the VODApplication object. Changes to the counters and the per-slot map run on
 * statisticsSerialQueue, while unsent ad statistics go back into the pending set on
 * notificationSerialQueue. A replaceable probe, installed through
 * VODStatisticsSetSlotMediatingProbe, decides whether a request for a slot raises or lowers the
 * request count.
 */
#include "ads/core/VODApplication+VODStatisticsAdditions.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODStatisticDictionary.h"

#include <QMutex>

namespace {
const QString kPreqs = QStringLiteral("preqs");
const QString kPclick = QStringLiteral("pclick");
const QString kSeqNum = QStringLiteral("seq_num");
const QString kBasets = QStringLiteral("basets");
const QString kCurrts = QStringLiteral("currts");
const QString kTclickcurr = QStringLiteral("tclickcurr");
const QString kTclick = QStringLiteral("tclick");

QMutex g_probeLock;
std::function<bool(VODSlot&)>& probe()
{
    static std::function<bool(VODSlot&)> p;
    return p;
}

bool slotIsMediating(VODSlot& slot)
{
    std::function<bool(VODSlot&)> p;
    {
        QMutexLocker locker(&g_probeLock);
        // The probe is copied under the lock and called outside it. A probe that installs a new
        // probe therefore does not deadlock, and a concurrent replacement cannot destroy it
        // mid-call.
        p = probe();
    }
    return p ? p(slot) : false;
}
} // namespace

void VODStatisticsSetSlotMediatingProbe(std::function<bool(VODSlot&)> p)
{
    QMutexLocker locker(&g_probeLock);
    probe() = std::move(p);
}

std::shared_ptr<VODStatisticDictionary> VODApplication::slotStatisticsForSlotID(const QVariant& slotID)
{
    // Only a string slot ID gets statistics; any other type yields null and nothing is created.
    if (slotID.typeId() != QMetaType::QString)
        return nullptr;
    const QString id = slotID.toString();
    return statisticsSerialQueue()->syncValue([&] {
        auto& slotMap = slotStatistics();
        auto it = slotMap.find(id);
        // The first lookup for an ID creates its dictionary, so later calls with the same ID share
        // one object.
        if (it == slotMap.end())
            it = slotMap.emplace(id, VODStatisticDictionary::create()).first;
        return it->second;
    });
}

QVariantMap VODApplication::slotStatisticsDictionary()
{
    return statisticsSerialQueue()->syncValue([&] {
        QVariantMap out;
        for (const auto& [id, stats] : slotStatistics())
            out.insert(id, stats->dictionary());
        return out;
    });
}

void VODApplication::willLeaveApplicationDueToClickOnAd(std::shared_ptr<VODAd> ad)
{
    // The ad is kept so that didBecomeActive can record the return to the app on its statistics.
    statisticsSerialQueue()->async([this, ad = std::move(ad)]() mutable { setBackgroundingAd(std::move(ad)); });
}

void VODApplication::didBecomeActive()
{
    statisticsSerialQueue()->sync([&] {
        std::shared_ptr<VODAd> ad = backgroundingAd();
        // The ad is cleared before the checks, so one return to the app is paired with at most one
        // click.
        setBackgroundingAd(nullptr);
        if (!ad || !ad->statistics())
            return;
        const QVariant clicked = ad->statistics()->objectForKey(kTclickcurr);
        if (!clicked.isValid() || clicked.isNull())
            return;
        // The pair holds the stored tclickcurr value and the current absolute time in
        // milliseconds, and is appended to the tclick array.
        const QVariantList pair{clicked, vod_decimalNumber(static_cast<qint64>(VODAbsoluteTime::absoluteTimeInMilliseconds()))};
        ad->statistics()->addObjectToArrayWithKey(pair, kTclick, true);
    });
}

void VODApplication::didNotSendAdStatistics(const std::set<std::shared_ptr<VODStatisticDictionary>>& statistics)
{
    // Statistics that were not sent go back into the pending set read by pendingAdStatistics; null
    // entries are skipped.
    notificationSerialQueue()->sync([&] {
        for (const auto& s : statistics) {
            if (s)
                adStatistics().insert(s);
        }
    });
}

// These counter helpers take no queue themselves; nextRequestStatisticsDictionaryForSlot calls
// them from inside statisticsSerialQueue.
void VODApplication::incrementTotalAdRequestCount() { statistics()->incrementNumberForKey(kPreqs, false); }

void VODApplication::decrementTotalAdRequestCount() { statistics()->decrementNumberForKey(kPreqs, false); }

void VODApplication::incrementTotalAdClickCount() { statistics()->incrementNumberForKey(kPclick, false); }

void VODApplication::incrementSequenceNumber() { statistics()->incrementNumberForKey(kSeqNum, false); }

QString VODApplication::nextSequenceNumberAsString()
{
    return statisticsSerialQueue()->syncValue([&] {
        incrementSequenceNumber();
        return statistics()->objectForKey(kPreqs).toString();
    });
}

quint64 VODApplication::timeSinceFirstAdRequestInMilliseconds()
{
    const QVariant base = statistics()->objectForKey(kBasets);
    // Until the first request sets basets, the elapsed time is 0.
    if (!base.isValid() || base.isNull())
        return 0;
    return VODAbsoluteTime::absoluteTimeInMilliseconds() - base.toULongLong();
}

QVariantMap VODApplication::nextRequestStatisticsDictionaryForSlot(VODSlot& slot)
{
    // The probe is asked before entering the queue, so it runs on the caller's thread.
    const bool mediating = slotIsMediating(slot);
    return statisticsSerialQueue()->syncValue([&] {
        const QVariant now = vod_decimalNumber(static_cast<qint64>(VODAbsoluteTime::absoluteTimeInMilliseconds()));
        statistics()->setObjectForKeyedSubscript(now, kCurrts);
        const QVariant base = statistics()->objectForKey(kBasets);
        // basets is set only once, to the time of the first request, while currts moves forward
        // with every request.
        if (!base.isValid() || base.isNull())
            statistics()->setObjectForKeyedSubscript(now, kBasets);
        incrementSequenceNumber();
        // A request for a mediating slot lowers preqs instead of raising it.
        if (mediating)
            decrementTotalAdRequestCount();
        else
            incrementTotalAdRequestCount();
        // Returns the dictionary with this request's updates already applied.
        return statistics()->dictionary();
    });
}
