#pragma once
#include "tests/common/LoopbackServer.h"

#include "platform/foundation/Config.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The ad server of the tests on 127.0.0.1: the SDK core page (the tests'
// own page, told how to answer each slot name), the ads the page's URLs
// point at, impression and mediation pings, and what the page reports it
// was asked.
class AdServer {
public:
    struct Ad {
        int status = 200;
        std::string body;
        std::multimap<std::string, std::string> headers;
        std::string contentType = "text/html";
    };

    AdServer()
    {
        QFile page(QStringLiteral(ADS_SLOT_TEST_CORE_PAGE));
        if (page.open(QIODevice::ReadOnly))
            pageTemplate_ = page.readAll().toStdString();
        httplib::Server& s = server_.server();
        s.Get("/vads/static/sdk/native/sdk-core-v40.html", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard l(mutex_);
            ++pageRequests_;
            res.status = pageStatus_;
            if (pageStatus_ != 200) {
                res.set_content("<html><body>server error</body></html>", "text/html");
                return;
            }
            std::string body = pageTemplate_;
            replace(body, "/*ANSWERS*/{}", json(answers_));
            replace(body, "/*CONSTANTS*/{}", json(constants_));
            res.set_content(body, "text/html");
        });
        s.Post(R"(/vads/record/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            const QVariantMap payload = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object().toVariantMap();
            std::lock_guard l(mutex_);
            if (req.matches[1] == "build")
                builds_.push_back(payload);
            else if (req.matches[1] == "message")
                messages_.push_back(payload);
            else if (req.matches[1] == "constants")
                constantsAsked_.push_back(payload);
            else
                records_[req.matches[1]].push_back(payload);
            res.status = 204;
        });
        s.Get(R"(/ad/([\w-]+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(mutex_);
            const std::string name = req.matches[1];
            ++adRequests_[name];
            const auto it = ads_.find(name);
            if (it == ads_.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            for (const auto& [k, v] : it->second.headers)
                res.set_header(k, v);
            res.set_content(it->second.body, it->second.contentType);
        });
        s.Get(R"(/files/([\w.-]+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(mutex_);
            ++fileRequests_[req.matches[1]];
            const auto it = files_.find(req.matches[1]);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second.first, it->second.second);
        });
        s.Get(R"(/impression/([\w-]+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(mutex_);
            ++impressions_[req.matches[1]];
            res.status = 204;
        });
        // Mediation pings (the ping host pointed here) and anything else
        // under /other/, with their queries.
        s.Get(R"(/(imp|nofill|clk|other/[\w/-]+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(mutex_);
            std::map<std::string, std::string> query;
            for (const auto& [k, v] : req.params)
                query[k] = v;
            pings_[req.matches[1]].push_back(query);
            res.status = 204;
        });
        server_.start();
    }
    // The handlers use the members below, and a page the SDK keeps (a core
    // page lent for viewability) posts until the end: no handler may still
    // run once they start to go.
    ~AdServer() { server_.stop(); }

    // Points the SDK at this server.
    void install() const
    {
        platform::Config::setOverride(QStringLiteral("ad_server_scheme"), QStringLiteral("http"));
        platform::Config::setOverride(QStringLiteral("ad_server_host"), hostAndPort());
    }
    QString hostAndPort() const { return server_.host(); }
    // Requests whose handling has begun (the body may still be coming).
    size_t arrivals() const { return server_.arrivals(); }
    QString url(const QString& path) const { return server_.url(path).toString(); }

    // How the page answers a slot name: {"kind": "url" | "errors" |
    // "invalid" | "ad" | "silent", "url", "scenario", "delay" (ms), "extra"
    // (more parameters of the "url" answer), ...}.
    void setAnswer(const QString& slotName, const QVariantMap& answer)
    {
        std::lock_guard l(mutex_);
        answers_.insert(slotName, answer);
    }
    void answerWithAd(const QString& slotName, const QString& adName, int delayMs = 0)
    {
        QVariantMap answer{{"kind", "url"}, {"url", url(QStringLiteral("/ad/") + adName)}};
        if (delayMs)
            answer.insert("delay", delayMs);
        setAnswer(slotName, answer);
    }
    void setConstants(const QVariantMap& constants)
    {
        std::lock_guard l(mutex_);
        constants_ = constants;
    }
    void setPageStatus(int status)
    {
        std::lock_guard l(mutex_);
        pageStatus_ = status;
    }
    // An HTML ad whose impression ping comes back here.
    void setHTMLAd(const std::string& name, int refreshSeconds = 0)
    {
        Ad ad;
        ad.body = "<html><body style='margin:0;background:#c00'><p>ad " + name + "</p></body></html>";
        ad.headers.emplace("X-Vure-Tracking-Urls", url(QString::fromStdString("/impression/" + name)).toStdString());
        if (refreshSeconds > 0)
            ad.headers.emplace("X-Vure-Refresh-Rate", std::to_string(refreshSeconds));
        setAd(name, ad);
    }
    void setAd(const std::string& name, const Ad& ad)
    {
        std::lock_guard l(mutex_);
        ads_[name] = ad;
    }

    // A file served at "/files/<name>".
    void setFile(const std::string& name, const std::string& body, const std::string& mimeType)
    {
        std::lock_guard l(mutex_);
        files_[name] = {body, mimeType};
    }
    int fileRequests(const std::string& name) const
    {
        std::lock_guard l(mutex_);
        const auto it = fileRequests_.find(name);
        return it == fileRequests_.end() ? 0 : it->second;
    }
    // What the page posted to "/vads/record/<kind>" for kinds other than
    // "build" and "constants" (for example "activeview").
    std::vector<QVariantMap> records(const std::string& kind) const
    {
        std::lock_guard l(mutex_);
        const auto it = records_.find(kind);
        return it == records_.end() ? std::vector<QVariantMap>() : it->second;
    }

    int pageRequests() const
    {
        std::lock_guard l(mutex_);
        return pageRequests_;
    }
    std::vector<QVariantMap> builds() const
    {
        std::lock_guard l(mutex_);
        return builds_;
    }
    int buildsFor(const QString& slotName) const
    {
        int n = 0;
        for (const QVariantMap& b : builds())
            n += b.value("slotname").toString() == slotName ? 1 : 0;
        return n;
    }
    int adRequests(const std::string& name) const
    {
        std::lock_guard l(mutex_);
        const auto it = adRequests_.find(name);
        return it == adRequests_.end() ? 0 : it->second;
    }
    int impressions(const std::string& name) const
    {
        std::lock_guard l(mutex_);
        const auto it = impressions_.find(name);
        return it == impressions_.end() ? 0 : it->second;
    }
    // The queries of the requests to /<path>, in order.
    std::vector<std::map<std::string, std::string>> pings(const std::string& path) const
    {
        std::lock_guard l(mutex_);
        const auto it = pings_.find(path);
        return it == pings_.end() ? std::vector<std::map<std::string, std::string>>() : it->second;
    }
    // The messages the SDK sent the page: {"name", "info"}.
    std::vector<QVariantMap> messages() const
    {
        std::lock_guard l(mutex_);
        return messages_;
    }
    int constantsAsked() const
    {
        std::lock_guard l(mutex_);
        return int(constantsAsked_.size());
    }

private:
    static void replace(std::string& s, const std::string& from, const std::string& to)
    {
        const auto at = s.find(from);
        if (at != std::string::npos)
            s.replace(at, from.size(), to);
    }
    static std::string json(const QVariantMap& map)
    {
        return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact).toStdString();
    }

    testsupport::LoopbackServer server_;
    std::string pageTemplate_;
    mutable std::mutex mutex_;
    QVariantMap answers_;
    QVariantMap constants_;
    int pageStatus_ = 200;
    int pageRequests_ = 0;
    std::vector<QVariantMap> builds_;
    std::vector<QVariantMap> constantsAsked_;
    std::vector<QVariantMap> messages_;
    std::map<std::string, Ad> ads_;
    std::map<std::string, int> adRequests_;
    std::map<std::string, int> impressions_;
    std::map<std::string, std::vector<std::map<std::string, std::string>>> pings_;
    std::map<std::string, std::vector<QVariantMap>> records_;
    std::map<std::string, std::pair<std::string, std::string>> files_;
    std::map<std::string, int> fileRequests_;
};
