#pragma once
#include "engine/AlarmClockAppAppDelegate.h"
#include "Classes/ClockManagerViewController.h"
#include "engine/DataModel.h"

#include "tests/common/EndingSounds.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include "platform/ui/AlertView.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/UserDefaults.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>

// A fresh data directory, application object and delegate per test.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::waitForEndingSounds();
        newDelegate();
    }
    void TearDown() override
    {
        // What was scheduled last is written now, to this test's folder:
        // left queued, it would land beside the next test's new store.
        if (platform::LocalNotificationService* s = platform::Application::shared().localNotificationService())
            s->synchronize();
        dropDelegate();
        platform::Application::resetSharedInstance();
    }

    // The delegate goes, and with it the root controller it made: left
    // behind, that one would still hear notifications and claim the alarm
    // engine's delegate in later tests.
    void dropDelegate()
    {
        if (delegate)
            delete delegate->clockManagerViewController();
        delegate.reset();
    }

    // Simulates a new process on the same data directory.
    void newDelegate()
    {
        dropDelegate();
        platform::Application::resetSharedInstance();
        platform::UserDefaults::resetSharedInstance();
        delegate = std::make_unique<AlarmClockAppAppDelegate>();
        platform::Application::shared().setDelegate(delegate.get());
    }

    void launch() { platform::Application::shared().launch(); }

    QString storePath() const { return dir.path() + QStringLiteral("/AlarmClockApp.sqlite"); }

    // Reads the store file with plain SQL, apart from the app's connection.
    QList<QStringList> rows(const QString& sql) const
    {
        QList<QStringList> out;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
            db.setDatabaseName(storePath());
            db.open();
            QSqlQuery q(db);
            q.exec(sql);
            while (q.next()) {
                QStringList r;
                for (int i = 0; i < q.record().count(); ++i)
                    r << q.value(i).toString();
                out << r;
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
        return out;
    }

    static platform::AlertView* alertWithTag(int tag)
    {
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            if (a->tag() == tag)
                return a;
        return nullptr;
    }

    testsupport::DataDir dir;
    std::unique_ptr<AlarmClockAppAppDelegate> delegate;
};
