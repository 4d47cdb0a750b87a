#include "app.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"

#include "support/test_env.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;
using namespace tolvex;

class TestApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void updateCheckIsScheduledAtMostOncePerSixHours()
    {
        test::TestEnv env;
        ScopedFixedClock clock(Timestamp::fromMillis(1'700'000'000'000));
        state::AppScope scope;
        TolvexApp app(scope);
        QVERIFY(app.lastRebuildScheduledCheck()); // the first build of the process
        Clock::advance(5h + 59min);
        app.rebuild();
        QVERIFY(!app.lastRebuildScheduledCheck());
        Clock::advance(1min);
        app.rebuild();
        QVERIFY(app.lastRebuildScheduledCheck());
        app.rebuild();
        QVERIFY(!app.lastRebuildScheduledCheck());
    }

    void tappingAnEmptyPartOfAPageEndsTextInput()
    {
        test::TestEnv env;
        state::AppScope scope;
        scope.get<AppRouter>().routes().setBuilder(QStringLiteral("/login"), [](const RouteContext &) -> QWidget * {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            auto *field = new QLineEdit(page);
            field->setObjectName(QStringLiteral("email"));
            auto *note = new QLabel(QStringLiteral("Sign in to your shop"), page);
            note->setObjectName(QStringLiteral("note"));
            layout->addWidget(field);
            layout->addWidget(note);
            return page;
        });
        TolvexApp app(scope);
        app.resize(800, 600);
        app.show();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        auto *field = app.findChild<QLineEdit *>(QStringLiteral("email"));
        QVERIFY(field);
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::mouseClick(field, Qt::LeftButton); // a control that takes focus keeps it
        QVERIFY(field->hasFocus());
        QTest::mouseClick(app.findChild<QLabel *>(QStringLiteral("note")), Qt::LeftButton);
        QVERIFY(!field->hasFocus());
    }
};

QTEST_MAIN(TestApp)
#include "tst_app.moc"
