/*
 * Exercises the state providers, the keyed provider family and the scope that owns installed
 * objects. Each test builds its own objects, so no state passes between tests. Values go in
 * through set or update and come back through value, while a signal spy, a build counter or a log
 * records the side effects. Inner blocks end lifetimes on purpose, so the checks after them see
 * what destruction left behind.
 */
#include "platform/state/app_scope.h"
#include "platform/state/provider.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tolvex::state;

namespace {
struct Counter {
    int value = 0;
    bool operator==(const Counter &) const = default;
};

struct Recorder {
    explicit Recorder(QStringList &log, QString name) : m_log(log), m_name(std::move(name)) {}
    // The log's order is the order of destruction. The log is held by reference, so it must
    // outlive the recorder.
    ~Recorder() { m_log << m_name; }
    QStringList &m_log;
    QString m_name;
};
} // namespace

class TestState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changedFiresOncePerChange()
    {
        StateProvider<Counter> provider;
        QSignalSpy spy(&provider, &ProviderBase::changed);
        provider.set(Counter{1});
        provider.set(Counter{1});
        provider.update([](Counter c) { return Counter{c.value + 1}; });
        // Three writes give two signals: 0 to 1 fires, 1 to an equal 1 does not, 1 to 2 fires.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(provider.value().value, 2);
    }

    void asyncValueFaces()
    {
        AsyncProvider<int> provider;
        QVERIFY(provider.value().isLoading());
        provider.set(AsyncValue<int>::error(QStringLiteral("offline")));
        QCOMPARE(provider.value().errorText(), QStringLiteral("offline"));
        QVERIFY(!provider.value().valueOrNull());
        provider.set(AsyncValue<int>::data(4));
        QVERIFY(provider.value().hasData());
        QCOMPARE(provider.value().value(), 4);
    }

    void familyReleasesUnusedMembers()
    {
        int built = 0;
        ProviderFamily<QString, StateProvider<int>> family([&](const QString &) {
            ++built;
            return std::make_shared<StateProvider<int>>();
        });
        {
            // Both handles live to the end of the block, so the second get has to find the first
            // one's object.
            auto a = family.get(QStringLiteral("a"));
            auto again = family.get(QStringLiteral("a"));
            QCOMPARE(a.get(), again.get());
            QCOMPARE(family.liveCount(), std::size_t(1));
        }
        QCOMPARE(family.liveCount(), std::size_t(0));
        // The first member died with its handles, so this get builds again and takes the counter
        // from 1 to 2.
        family.get(QStringLiteral("a"));
        QCOMPARE(built, 2);
    }

    void scopeOwnsAndDestroysInReverseOrder()
    {
        QStringList log;
        {
            AppScope scope;
            QCOMPARE(AppScope::current(), &scope);
            scope.install(std::make_unique<Recorder>(log, QStringLiteral("first")));
            scope.install(std::make_unique<StateProvider<int>>(3));
            QCOMPARE(scope.get<StateProvider<int>>().value(), 3);
            QVERIFY(scope.find<Recorder>());
            // A type of its own, so no two objects installed here share a type; the base
            // destructor still logs its name.
            struct Second : Recorder {
                explicit Second(QStringList &l) : Recorder(l, QStringLiteral("second")) {}
            };
            scope.install(std::make_unique<Second>(log));
        }
        QCOMPARE(log, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
        QCOMPARE(AppScope::current(), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestState)
#include "tst_state.moc"
