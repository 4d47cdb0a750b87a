#include "platform/ui/text_limit.h"

#include "support/limited_fields.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvex;

// Limits that count whole characters: the helper's own cuts, and the fields it bounds.
class TestTextLimit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A limit counts what a reader takes for one character, and its cut never splits one.
    void limitsCountWholeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("kept");
        QTest::newRow("letters") << QStringLiteral("abcd") << 3 << 4 << QStringLiteral("abc");
        QTest::newRow("an emoji at the boundary") << QStringLiteral("ab🧾c") << 3 << 4 << QStringLiteral("ab🧾");
        QTest::newRow("an emoji across the boundary") << QStringLiteral("ab🧾c") << 2 << 4 << QStringLiteral("ab");
        QTest::newRow("an accent on its letter") << QStringLiteral("cafe\u0301s") << 4 << 5 << QStringLiteral("cafe\u0301");
        QTest::newRow("a Hindi vowel sign on its letter") << QStringLiteral("किताब") << 2 << 3 << QStringLiteral("किता");
        QTest::newRow("flags") << QStringLiteral("🇮🇳🇮🇳") << 1 << 2 << QStringLiteral("🇮🇳");
        QTest::newRow("a joined family") << QStringLiteral("x👨‍👩‍👧y") << 2 << 3 << QStringLiteral("x👨‍👩‍👧");
        QTest::newRow("a skin tone") << QStringLiteral("👍🏽👍🏽") << 1 << 2 << QStringLiteral("👍🏽");
        QTest::newRow("a keycap") << QStringLiteral("1️⃣2") << 1 << 2 << QStringLiteral("1️⃣");
        QTest::newRow("999 letters, an emoji and more") << test::pasteOverLimit(1000) << 1000 << 1050 << test::keptOfPasteOverLimit(1000);
        QTest::newRow("nothing") << QString() << 5 << 0 << QString();
    }

    void limitsCountWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, maximum);
        QFETCH(int, count);
        QFETCH(QString, kept);
        QCOMPARE(ui::characterCount(text), count);
        QCOMPARE(ui::cutToCharacters(text, maximum), kept);
    }

    // An edit past the limit keeps what was there and cuts what it brought, at a whole character.
    void anEditPastTheLimitKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("kept");
        const QString family = QStringLiteral("👨‍👩‍👧");
        QTest::newRow("within the limit") << QStringLiteral("ab") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("pasted at the end") << QStringLiteral("aaa") << QStringLiteral("aaab🧾c") << 5 << QStringLiteral("aaab🧾");
        QTest::newRow("half an emoji never stays") << QString(999, QLatin1Char('a')) << test::pasteOverLimit(1000) << 1000
                                                   << test::keptOfPasteOverLimit(1000);
        QTest::newRow("an emoji that does not fit goes whole") << QStringLiteral("aaaa") << QStringLiteral("aaaa🧾") << 4 << QStringLiteral("aaaa");
        QTest::newRow("pasted in the middle, the end stays") << QStringLiteral("abcd") << QStringLiteral("abXYZcd") << 5 << QStringLiteral("abXcd");
        QTest::newRow("a selection replaced") << QStringLiteral("abcde") << QStringLiteral("aXYZe") << 4 << QStringLiteral("aXYe");
        QTest::newRow("an accent typed onto a full field") << QStringLiteral("abcde") << QStringLiteral("abcde\u0301") << 5
                                                           << QStringLiteral("abcde\u0301");
        QTest::newRow("a letter and its accent pasted") << QStringLiteral("abcd") << QStringLiteral("abcde\u0301f") << 5
                                                        << QStringLiteral("abcde\u0301");
        QTest::newRow("families pasted") << QStringLiteral("ab") << QStringLiteral("ab") + family + family << 3 << QStringLiteral("ab") + family;
        QTest::newRow("flags pasted") << QStringLiteral("a") << QStringLiteral("a🇮🇳🇮🇳") << 2 << QStringLiteral("a🇮🇳");
        QTest::newRow("an emoji typed before the end") << QStringLiteral("🧾🧾") << QStringLiteral("🧾🧾🧾") << 2 << QStringLiteral("🧾🧾");
        QTest::newRow("too long before the edit") << QString() << QStringLiteral("abcdef") << 3 << QStringLiteral("abc");
        QTest::newRow("too long already, a letter typed inside") << QStringLiteral("abcdef") << QStringLiteral("abXcdef") << 3
                                                                 << QStringLiteral("abX");
    }

    void anEditPastTheLimitKeepsWholeCharacters()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, maximum);
        QFETCH(QString, kept);
        QCOMPARE(ui::fitEdit(before, after, maximum), kept);
    }

    // Bounded fields take a paste up to their limit in whole characters and keep what they held;
    // a multi-line field's cut is one step of undo with the paste.
    void limitedFieldsTakeWholeCharacters()
    {
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        auto *line = new QLineEdit;
        auto *lines = new QPlainTextEdit;
        column->addWidget(line);
        column->addWidget(lines);
        ui::limitLength(line, 100);
        ui::limitLength(lines, 1000);
        // What a field holds already when it is bounded is cut to the limit too.
        auto *heldLine = new QLineEdit(QString(120, QLatin1Char('s')));
        auto *heldLines = new QPlainTextEdit(QString(1200, QLatin1Char('s')));
        column->addWidget(heldLine);
        column->addWidget(heldLines);
        ui::limitLength(heldLine, 100);
        ui::limitLength(heldLines, 1000);
        host.resize(400, 300);
        host.show();
        QCOMPARE(heldLine->text(), QString(100, QLatin1Char('s')));
        QTRY_COMPARE(heldLines->toPlainText(), QString(1000, QLatin1Char('s')));

        test::pasteInto(line, test::pasteOverLimit(100));
        QCOMPARE(line->text(), test::keptOfPasteOverLimit(100));
        QTest::keyClicks(line, QStringLiteral("z"));
        QCOMPARE(line->text(), test::keptOfPasteOverLimit(100));
        line->setText(QStringLiteral("abcdefghij"));
        line->setCursorPosition(5);
        test::pasteInto(line, QString(100, QLatin1Char('X')));
        QCOMPARE(line->text(), QStringLiteral("abcde") + QString(90, QLatin1Char('X')) + QStringLiteral("fghij"));
        QCOMPARE(line->cursorPosition(), 95);
        line->setText(QString(120, QLatin1Char('s')));
        QCOMPARE(line->text().size(), 100);

        test::pasteInto(lines, QStringLiteral("Dear team,\n"));
        test::pasteInto(lines, test::pasteOverLimit(1000));
        QCOMPARE(lines->toPlainText(), QStringLiteral("Dear team,\n") + QString(989, QLatin1Char('a'))); // the line's end counts
        QTest::keyClick(lines, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(lines->toPlainText(), QStringLiteral("Dear team,\n"));
        lines->clear();
        test::pasteInto(lines, test::pasteOverLimit(1000));
        QCOMPARE(lines->toPlainText(), test::keptOfPasteOverLimit(1000));

        // Full to the very limit, a letter typed in the middle is refused and the end stays.
        for (QWidget *field : std::initializer_list<QWidget *>{line, lines}) {
            const int maximum = field == line ? 100 : 1000;
            const QString full(maximum, QLatin1Char('a'));
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            test::pasteInto(field, full);
            if (field == line) {
                line->setCursorPosition(maximum / 2);
            } else {
                QTextCursor middle = lines->textCursor();
                middle.setPosition(maximum / 2);
                lines->setTextCursor(middle);
            }
            QTest::keyClicks(field, QStringLiteral("b"));
            QTRY_COMPARE(test::fieldText(field), full);
        }
    }

    // Text dropped onto a short multi-line field that shows the end of a long text lands where it
    // was dropped, cut to the field's limit where it has one; a read-only field takes nothing.
    // (Qt's own drop there crashed, with a limit or without: the cursor landed past the lines laid
    // out before the drop.)
    void aDropOntoAScrolledFieldLandsWhole_data()
    {
        QTest::addColumn<int>("limit"); // none at 0
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("kept"); // of the drop's letters after its emoji
        QTest::newRow("limited") << 1000 << false << 9;
        QTest::newRow("without a limit") << 0 << false << 300;
        QTest::newRow("read-only") << 0 << true << -1;
    }

    void aDropOntoAScrolledFieldLandsWhole()
    {
        QFETCH(int, limit);
        QFETCH(bool, readOnly);
        QFETCH(int, kept);
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        auto *lines = new QPlainTextEdit;
        lines->setFixedHeight(60);
        column->addWidget(lines);
        if (limit > 0)
            ui::limitLength(lines, limit);
        else
            ui::takeTextDrops(lines);
        host.resize(400, 200);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QString before(990, QLatin1Char('a'));
        test::pasteInto(lines, before);
        lines->setReadOnly(readOnly);
        QVERIFY(lines->verticalScrollBar()->value() > 0);
        const QPoint point(172, 4);
        const int at = lines->cursorForPosition(point).position();
        const QString receipt = QStringLiteral("🧾");
        test::dropOnto(lines, receipt + QString(300, QLatin1Char('w')), point);
        const QString landed = kept < 0 ? QString() : receipt + QString(kept, QLatin1Char('w'));
        QTRY_COMPARE(lines->toPlainText().size(), before.size() + landed.size());
        const QString text = lines->toPlainText();
        QCOMPARE(text.mid(at, landed.size()), landed); // it landed where it was dropped
        QCOMPARE(text.left(at) + text.mid(at + landed.size()), before);
        if (kept >= 0)
            QCOMPARE(lines->textCursor().position(), at + landed.size());
    }
};

QTEST_MAIN(TestTextLimit)
#include "tst_text_limit.moc"
