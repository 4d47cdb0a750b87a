/*
 * Checks the translation tables and the ways to reach them: lookup by key, getters on a value
 * bound to a locale, the delegate, and the locale installed on a widget tree. The table check
 * walks the full key list and holds the Hindi and Telugu texts against the English one, so an
 * empty, untranslated or wrongly templated entry fails under its own key. The other tests pin
 * chosen texts and the fallback order, first English and then the key itself. The widget test runs
 * in steps that build on each other, installing one language after another on the same root.
 */
#include "l10n/app_localizations.h"

#include <QRegularExpression>
#include <QWidget>
#include <QtTest>

using namespace tolvex;

namespace {
AppLocalizations in(const char *code) { return AppLocalizations(QLocale(QString::fromLatin1(code))); }

// Goes through whole code points rather than UTF-16 units. One character inside the inclusive
// range is enough, so a translation that keeps a Latin acronym or a number still passes, while an
// empty text fails.
bool hasScript(const QString &text, char32_t first, char32_t last)
{
    for (char32_t c : text.toUcs4()) {
        if (c >= first && c <= last)
            return true;
    }
    return false;
}

// Collects the markers sorted, because a translation may put them in another order. Repeats are
// kept, so a marker used twice must appear twice in the translation too. Only lowercase a to z
// counts: "Bill #{number}" gives {number}, but a marker with a digit or a capital is not seen.
QStringList placeholders(const QString &text)
{
    QStringList found;
    static const QRegularExpression re(QStringLiteral("\\{[a-z]+\\}"));
    for (const auto &m : re.globalMatch(text))
        found << m.captured(0);
    found.sort();
    return found;
}
} // namespace

class TestLocalizations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyKeyIsTranslatedInEveryTable()
    {
        const QStringList keys = AppLocalizations::keys();
        // Both counts must be changed when a key is added or removed. The set is as large as the
        // list only if no key is listed twice.
        QCOMPARE(keys.size(), 196);
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), 196);
        QCOMPARE(keys.first(), QStringLiteral("appName"));
        QCOMPARE(keys.last(), QStringLiteral("comingSoon"));
        // A C++ keyword, so no getter can bear this name, yet the key has to exist.
        QVERIFY(keys.contains(QStringLiteral("delete")));
        // Names that stay the same in every language (the product, the languages, acronyms).
        const QStringList sameEverywhere{QStringLiteral("appName"), QStringLiteral("english"),
                                         QStringLiteral("hindi"), QStringLiteral("telugu")};
        for (const QString &key : keys) {
            const QString en = AppLocalizations::lookup(QStringLiteral("en"), key);
            const QString hi = AppLocalizations::lookup(QStringLiteral("hi"), key);
            const QString te = AppLocalizations::lookup(QStringLiteral("te"), key);
            QVERIFY2(!en.isEmpty() && !hi.isEmpty() && !te.isEmpty(), qPrintable(key));
            // Markers are compared before the skip below, so the names that stay the same are held
            // to this too.
            QVERIFY2(placeholders(hi) == placeholders(en), qPrintable(key + QStringLiteral(" (hi)")));
            QVERIFY2(placeholders(te) == placeholders(en), qPrintable(key + QStringLiteral(" (te)")));
            if (sameEverywhere.contains(key))
                continue;
            // A text copied over from English is not empty and has the right markers; the script
            // is what gives it away.
            QVERIFY2(hasScript(hi, 0x0900, 0x097F), qPrintable(key + QStringLiteral(" is not Hindi: ") + hi));
            QVERIFY2(hasScript(te, 0x0C00, 0x0C7F), qPrintable(key + QStringLiteral(" is not Telugu: ") + te));
        }
    }

    void languageNamesAreInTheirOwnScriptEverywhere()
    {
        // These four are the keys excused from the script check above, so their exact text is
        // pinned for each table here.
        for (const char *code : {"en", "hi", "te"}) {
            const AppLocalizations l = in(code);
            QCOMPARE(l.english(), QStringLiteral("English"));
            QCOMPARE(l.hindi(), QStringLiteral("हिंदी"));
            QCOMPARE(l.telugu(), QStringLiteral("తెలుగు"));
            QCOMPARE(l.appName(), QStringLiteral("Tolvex"));
        }
    }

    void getters_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("udhar");
        QTest::addColumn<QString>("products");
        QTest::addColumn<QString>("searchProducts");
        QTest::addColumn<QString>("addFirstCustomer");
        QTest::newRow("en") << "en" << "Credit" << "Products" << "Search products..."
                            << "Add your first customer to track credit";
        QTest::newRow("hi") << "hi" << "उधार" << "सामान" << "सामान खोजें..." << "उधार ट्रैक करने के लिए ग्राहक जोड़ें";
        QTest::newRow("te") << "te" << "అరువు" << "ఉత్పత్తులు" << "ఉత్పత్తులను వెతకండి..."
                            << "అరువు ట్రాక్ చేయడానికి కస్టమర్ జోడించండి";
        // A language without a table answers in English.
        QTest::newRow("fr") << "fr" << "Credit" << "Products" << "Search products..."
                            << "Add your first customer to track credit";
    }

    void getters()
    {
        QFETCH(QString, code);
        // Braces are needed: with parentheses this line would declare a function that takes a
        // QLocale named code.
        const AppLocalizations l{QLocale(code)};
        // QTEST compares with the column of that name in the current row, so the expected texts
        // need no QFETCH.
        QTEST(l.udhar(), "udhar");
        QTEST(l.products(), "products");
        QTEST(l.searchProducts(), "searchProducts");
        QTEST(l.addFirstCustomer(), "addFirstCustomer");
    }

    void lookupFallsBackToEnglishThenToTheKey_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("hindi text") << "hi" << "total" << "कुल";
        QTest::newRow("unknown language") << "fr" << "total" << "Total";
        QTest::newRow("empty language") << "" << "cash" << "Cash";
        // No table has the key, so the caller gets the key itself back, not an empty text.
        QTest::newRow("unknown key") << "te" << "noSuchKey" << "noSuchKey";
        QTest::newRow("unknown key, unknown language") << "de" << "alsoMissing" << "alsoMissing";
        QTest::newRow("keyword key") << "hi" << "delete" << "हटाएं";
    }

    void lookupFallsBackToEnglishThenToTheKey()
    {
        QFETCH(QString, code);
        QFETCH(QString, key);
        QTEST(AppLocalizations::lookup(code, key), "expected");
    }

    void placeholdersStayExceptUnitsSold()
    {
        // billNumber() hands out the text with its marker still in it, for the caller to fill.
        // unitsSold() takes the count and puts it in itself, and zero takes the plural.
        QCOMPARE(in("en").billNumber(), QStringLiteral("Bill #{number}"));
        QCOMPARE(in("te").billNumber(), QStringLiteral("బిల్లు #{number}"));
        QCOMPARE(in("en").unitsSold(12), QStringLiteral("12 units sold"));
        QCOMPARE(in("en").unitsSold(0), QStringLiteral("0 units sold"));
        QCOMPARE(in("te").unitsSold(3), QStringLiteral("3 యూనిట్లు అమ్ముడయ్యాయి"));
        QCOMPARE(in("hi").unitsSold(5), QStringLiteral("5 यूनिट बिके"));
        // One unit in the singular.
        QCOMPARE(in("en").unitsSold(1), QStringLiteral("1 unit sold"));
        QCOMPARE(in("hi").unitsSold(1), QStringLiteral("1 यूनिट बिका"));
        QCOMPARE(in("te").unitsSold(1), QStringLiteral("1 యూనిట్ అమ్ముడైంది"));
    }

    void delegateSupportsTheThreeLanguages()
    {
        const auto &delegate = AppLocalizations::delegate();
        QVERIFY(delegate.isSupported(QLocale(QStringLiteral("en_US"))));
        QVERIFY(delegate.isSupported(QLocale(QStringLiteral("hi_IN"))));
        QVERIFY(delegate.isSupported(QLocale(QLocale::Telugu)));
        QVERIFY(!delegate.isSupported(QLocale(QStringLiteral("fr"))));
        // Shares its country with hi_IN above, so the refusal shows that the language decides.
        QVERIFY(!delegate.isSupported(QLocale(QStringLiteral("ta_IN"))));
        QVERIFY(!delegate.shouldReload());
        QCOMPARE(delegate.load(QLocale(QLocale::Hindi)).cash(), QStringLiteral("नकद"));
        QCOMPARE(AppLocalizations::supportedLocales().size(), 3);
    }

    void widgetsReadTheInstalledLanguage()
    {
        // On the stack, root deletes child and grandChild through Qt's parent ownership. The
        // language is installed on root and read two levels below it.
        QWidget root;
        auto *child = new QWidget(&root);
        auto *grandChild = new QWidget(child);
        // Nothing installed: of() is empty and l10n() answers English.
        QVERIFY(!AppLocalizations::of(grandChild));
        QCOMPARE(l10n(grandChild).udhar(), QStringLiteral("Credit"));
        QCOMPARE(l10n(nullptr).udhar(), QStringLiteral("Credit"));

        AppLocalizations::install(&root, QLocale(QLocale::Telugu));
        QVERIFY(AppLocalizations::of(grandChild));
        QCOMPARE(l10n(grandChild).khata(), QStringLiteral("ఖాతా"));

        // Switching the language reaches the widgets as a locale change.
        struct Watcher : QObject {
            int changes = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::LocaleChange)
                    ++changes;
                // False lets the event go on to the widget, so the watcher counts without changing
                // what happens.
                return false;
            }
        } watcher;
        // Put on after Telugu was installed, so the count starts with the switch to Hindi. The
        // watcher is destroyed before root, and Qt drops a destroyed filter by itself.
        grandChild->installEventFilter(&watcher);
        AppLocalizations::install(&root, QLocale(QLocale::Hindi));
        QCOMPARE(l10n(grandChild).khata(), QStringLiteral("खाता"));
        // How many events one switch sends is left open; at least one must arrive.
        QVERIFY(watcher.changes >= 1);

        // An unsupported language is installed as English.
        AppLocalizations::install(&root, QLocale(QLocale::French));
        QCOMPARE(l10n(grandChild).locale().language(), QLocale::English);
    }
};

// Widgets need a full application object, which this macro makes. The class is declared in a
// source file, so its moc output has to be included after it.
QTEST_MAIN(TestLocalizations)
#include "tst_localizations.moc"
