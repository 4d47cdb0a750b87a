#include "platform/ui/text_limit.h"

#include "platform/ui/snack_bar.h"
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
        // Emoji beside Indian scripts (where Qt's own boundaries fall inside the emoji).
        const QString kshi = QStringLiteral("क्षि");
        const QString stree = QStringLiteral("స్త్రీ");
        const QString family = QStringLiteral("👨‍👩‍👧‍👦");
        const QString india = QStringLiteral("🇮🇳");
        QTest::newRow("a family after Hindi conjuncts") << kshi.repeated(99) + family + QStringLiteral("b") << 100 << 101 << kshi.repeated(99) + family;
        QTest::newRow("flags after Telugu") << stree.repeated(99) + india + india << 100 << 101 << stree.repeated(99) + india;
        QTest::newRow("a skin tone inside Hindi") << QStringLiteral("नमस्ते 👍🏽 बिल नहीं छप रहा") << 5 << 17 << QStringLiteral("नमस्ते 👍🏽");
        QTest::newRow("Hindi words and families") << QStringLiteral("नमस्ते 👨‍👩‍👧‍👦 ").repeated(200) << 1000 << 1200
                                                  << QStringLiteral("नमस्ते 👨‍👩‍👧‍👦 ").repeated(166) + QStringLiteral("नमस्ते ");
        QTest::newRow("Telugu and a dark skin tone") << QStringLiteral("కొనుగోలు 👍🏾") << 5 << 6 << QStringLiteral("కొనుగోలు ");
        // A limited text is bounded in size too: a character never counts for its bytes until
        // the whole text is larger than a stored record should hold.
        QTest::newRow("a thousand families with skin tones") << QStringLiteral("👨🏽‍👩🏽‍👧🏽‍👦🏽").repeated(1000) << 1000 << 1000
                                                             << QStringLiteral("👨🏽‍👩🏽‍👧🏽‍👦🏽").repeated(1000);
        QTest::newRow("a letter with 600,000 accents") << QStringLiteral("a") + QString(600000, QChar(0x0301)) << 1000 << 1 << QString();
        QTest::newRow("letters before one with too many accents")
            << QStringLiteral("ab") + QStringLiteral("e") + QString(10000, QChar(0x0301)) << 100 << 3 << QStringLiteral("ab");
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

    // A bound in UTF-16 units (a text's length in memory) cuts at the whole character it falls in.
    void aCutByLengthKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("units");
        QTest::addColumn<QString>("kept");
        QTest::newRow("short enough") << QStringLiteral("ab🧾") << 4 << QStringLiteral("ab🧾");
        QTest::newRow("inside an emoji") << QStringLiteral("aaaaa😀 b") << 6 << QStringLiteral("aaaaa");
        QTest::newRow("after an emoji") << QStringLiteral("aaaaa😀 b") << 7 << QStringLiteral("aaaaa😀");
        QTest::newRow("inside the second flag") << QStringLiteral("ab🇮🇳🇮🇳") << 8 << QStringLiteral("ab🇮🇳");
        QTest::newRow("inside a family") << QStringLiteral("a👨‍👩‍👧‍👦b") << 6 << QStringLiteral("a");
        QTest::newRow("inside a skin tone beside Hindi") << QStringLiteral("बिल👍🏽") << 6 << QStringLiteral("बिल");
        QTest::newRow("inside a Telugu syllable") << QStringLiteral("నా స్త్రీ") << 5 << QStringLiteral("నా ");
        QTest::newRow("nothing") << QString() << 3 << QString();
    }

    void aCutByLengthKeepsWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, units);
        QFETCH(QString, kept);
        QCOMPARE(ui::cutToUnits(text, units), kept);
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
        QTest::newRow("a family pasted into Hindi") << QStringLiteral("क्षि").repeated(99) << QStringLiteral("क्षि").repeated(99) + family + QStringLiteral("b")
                                                    << 100 << QStringLiteral("क्षि").repeated(99) + family;
        QTest::newRow("a flag typed into a full Telugu field") << QStringLiteral("స్త్రీ").repeated(100)
                                                               << QStringLiteral("స్త్రీ").repeated(50) + QStringLiteral("🇮🇳") + QStringLiteral("స్త్రీ").repeated(50)
                                                               << 100 << QStringLiteral("స్త్రీ").repeated(100);
        QTest::newRow("accents past the size bound") << QStringLiteral("Bill ") << QStringLiteral("Bill a") + QString(600000, QChar(0x0301)) << 1000
                                                     << QStringLiteral("Bill ");
        // Edits that split a surrogate pair (Qt's cursor stops inside emoji beside Indian scripts).
        const auto unit = [](char16_t code) { return QString(QChar(code)); };
        QTest::newRow("a letter typed inside an emoji") << QStringLiteral("బిల్లు 👍🏽")
                                                        << QStringLiteral("బిల్లు ") + unit(0xD83D) + QStringLiteral("a") + unit(0xDC4D) + QStringLiteral("🏽")
                                                        << 100 << QStringLiteral("బిల్లు 👍🏽a");
        QTest::newRow("half an emoji deleted") << QStringLiteral("x👍🏽y") << QStringLiteral("x") + unit(0xDC4D) + QStringLiteral("🏽y") << 100 << QStringLiteral("xy");
        QTest::newRow("halves of two flags replaced") << QStringLiteral("a🇮🇳b") << QStringLiteral("a") + unit(0xD83C) + QStringLiteral("Z") + unit(0xDDF3) + QStringLiteral("b")
                                                      << 100 << QStringLiteral("aZb");
        QTest::newRow("a broken character brought stays") << QStringLiteral("ab") << QStringLiteral("a") + unit(0xD83D) + QStringLiteral("b") << 100
                                                          << QStringLiteral("a") + unit(0xD83D) + QStringLiteral("b");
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

    // A line field (100) and a multi-line one (1,000) take Hindi and Telugu beside joined
    // families, flags and skin tones, at and over their limits, typed through an input method,
    // pasted or dropped after what they hold: whole characters stay, and nothing more.
    void indianScriptsBesideEmojiKeepWholeCharacters_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("multiLine");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("brought");
        QTest::addColumn<QString>("kept");
        const QString kshi = QStringLiteral("क्षि");
        const QString stree = QStringLiteral("స్త్రీ");
        const QString family = QStringLiteral("👨‍👩‍👧‍👦");
        const QString india = QStringLiteral("🇮🇳");
        const QString greeting = QStringLiteral("नमस्ते 👨‍👩‍👧‍👦 "); // six characters
        const QString ninetyEight = QStringLiteral("नमस्ते ").repeated(24) + QStringLiteral("बिल");
        struct Case {
            const char *name;
            bool multiLine;
            QString held, brought, kept;
        };
        const Case cases[] = {
            {"a family after Hindi, one over", false, {}, kshi.repeated(99) + family + QStringLiteral("b"), kshi.repeated(99) + family},
            {"a family after Hindi, at the limit", false, {}, kshi.repeated(99) + family, kshi.repeated(99) + family},
            {"two flags after Telugu", false, {}, stree.repeated(99) + india + india, stree.repeated(99) + india},
            {"skin tones after 98 Hindi characters", false, ninetyEight, QStringLiteral("👍🏽👍🏾 बिल"), ninetyEight + QStringLiteral("👍🏽👍🏾")},
            {"a family onto a full Telugu field", false, stree.repeated(100), family, stree.repeated(100)},
            {"Hindi greetings with families", true, {}, greeting.repeated(200), greeting.repeated(166) + QStringLiteral("नमस्ते ")},
            {"flags after a line of Telugu", true, stree.repeated(998) + QStringLiteral("\n"), india + india + QStringLiteral("b"),
             stree.repeated(998) + QStringLiteral("\n") + india},
            {"a skin tone and a family to the limit", true, kshi.repeated(998), QStringLiteral("👍🏽") + family + stree,
             kshi.repeated(998) + QStringLiteral("👍🏽") + family},
        };
        for (const QString &how : {QStringLiteral("typed"), QStringLiteral("pasted"), QStringLiteral("dropped")}) {
            for (const Case &c : cases)
                QTest::addRow("%s, %s", c.name, qPrintable(how)) << how << c.multiLine << c.held << c.brought << c.kept;
        }
    }

    void indianScriptsBesideEmojiKeepWholeCharacters()
    {
        QFETCH(QString, how);
        QFETCH(bool, multiLine);
        QFETCH(QString, held);
        QFETCH(QString, brought);
        QFETCH(QString, kept);
        QWidget host;
        QWidget *field = limitedField(host, multiLine, held);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(test::fieldText(field), held);
        // At the end of what the field holds, and shown there.
        QPoint end(field->width() - 3, field->height() - 3);
        if (auto *lines = qobject_cast<QPlainTextEdit *>(field)) {
            lines->moveCursor(QTextCursor::End);
            lines->ensureCursorVisible();
            end = lines->viewport()->rect().bottomRight() - QPoint(2, 2);
            QCOMPARE(lines->cursorForPosition(end).position(), held.size());
        } else {
            QCOMPARE(static_cast<QLineEdit *>(field)->cursorPositionAt(end), held.size());
        }

        bring(field, how, brought, end);
        QTRY_COMPARE(test::fieldText(field), kept);
        QVERIFY(QStringView(test::fieldText(field)).isValidUtf16());
        QVERIFY(!ui::SnackBarHost::of(field)->current()); // cut for its characters, not its size
    }

    // Beside Telugu, Qt's cursor steps stop inside an emoji's surrogate pair: a letter typed there
    // goes after the emoji, and Delete there takes the whole flag, never half of one.
    void editsInsideAnEmojiKeepItWhole_data()
    {
        QTest::addColumn<bool>("multiLine");
        QTest::newRow("a line field") << false;
        QTest::newRow("a multi-line field") << true;
    }

    void editsInsideAnEmojiKeepItWhole()
    {
        QFETCH(bool, multiLine);
        const QString stree = QStringLiteral("స్త్రీ "); // seven units; the thumb's pair at 7 and 8
        QWidget host;
        QWidget *field = limitedField(host, multiLine, stree + QStringLiteral("👍🏽🇮🇳"));
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::keyClick(field, Qt::Key_Home, multiLine ? Qt::ControlModifier : Qt::NoModifier);
        for (int step = 0; step < 3; ++step)
            QTest::keyClick(field, Qt::Key_Right);
        if (test::cursorPositionOf(field) != 8)
            QSKIP("Qt's cursor no longer stops inside the emoji");
        QTest::keyClicks(field, QStringLiteral("a"));
        QTRY_COMPARE(test::fieldText(field), stree + QStringLiteral("👍🏽a🇮🇳"));
        QCOMPARE(test::cursorPositionOf(field), 12);
        QTest::keyClick(field, Qt::Key_Delete); // Qt's next stop lies inside the flag's first letter
        QTRY_COMPARE(test::fieldText(field), stree + QStringLiteral("👍🏽a"));
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(test::fieldText(field), stree + QStringLiteral("👍🏽a🇮🇳"));
    }

    // A text too large to be saved is refused in the field, which says so; what it held stays,
    // with what fits of the text whole. (A letter carrying 600,000 accents counts as one
    // character, and a send that took it failed with the database's refusal.)
    void aTextTooLargeToSaveIsRefusedInTheField_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("multiLine");
        QTest::addColumn<QString>("brought");
        QTest::addColumn<QString>("kept");
        const QString held = QStringLiteral("Bill ");
        for (const QString &how : {QStringLiteral("typed"), QStringLiteral("pasted"), QStringLiteral("dropped")}) {
            for (const bool multiLine : {false, true}) {
                const char *kind = multiLine ? "a multi-line field" : "a line field";
                // 140 KB for a multi-line field, which Qt lays out before the limit can cut it
                // (the 600,000 accents of a line field's paste take it 15 seconds).
                const QString accented = QStringLiteral("a") + QString(multiLine ? 70000 : 600000, QChar(0x0301));
                QTest::addRow("one letter, %s, %s", kind, qPrintable(how)) << how << multiLine << accented << held;
                // Past the size of a line field's 100 characters (6,400 bytes), or a multi-line field's 1,000.
                const QString heavy = QStringLiteral("e") + QString(multiLine ? 40000 : 4000, QChar(0x0301));
                QTest::addRow("words before it, %s, %s", kind, qPrintable(how))
                    << how << multiLine << QStringLiteral("नमस्ते 👍🏽 ") + heavy + QStringLiteral(" b") << held + QStringLiteral("नमस्ते 👍🏽 ");
            }
        }
    }

    void aTextTooLargeToSaveIsRefusedInTheField()
    {
        QFETCH(QString, how);
        QFETCH(bool, multiLine);
        QFETCH(QString, brought);
        QFETCH(QString, kept);
        QWidget host;
        QWidget *field = limitedField(host, multiLine, QStringLiteral("Bill "));
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        bring(field, how, brought, QPoint(field->width() - 3, field->height() - 3)); // after "Bill "
        QTRY_COMPARE(test::fieldText(field), kept);
        QTRY_VERIFY(ui::SnackBarHost::of(field)->current());
        QCOMPARE(ui::SnackBarHost::of(field)->current()->text(), QStringLiteral("This text is too large to be saved: what did not fit was left out."));
        QVERIFY(ui::storedSize(test::fieldText(field)) <= ui::storedSizeLimit(multiLine ? 1000 : 100));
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

private:
    // A line field bounded to 100 characters or a multi-line one to 1,000, holding `held` with the
    // cursor at its end, shown in `host` and focused.
    static QWidget *limitedField(QWidget &host, bool multiLine, const QString &held)
    {
        auto *column = new QVBoxLayout(&host);
        QWidget *field = nullptr;
        if (multiLine) {
            auto *lines = new QPlainTextEdit(held);
            ui::limitLength(lines, 1000);
            lines->moveCursor(QTextCursor::End);
            field = lines;
        } else {
            auto *line = new QLineEdit(held);
            ui::limitLength(line, 100);
            field = line;
        }
        column->addWidget(field);
        host.resize(400, 300);
        host.show();
        field->setFocus();
        return field;
    }

    // Brings the text into the field as `how` says: "typed" (an input method's commit), "pasted"
    // or "dropped" at the point.
    static void bring(QWidget *field, const QString &how, const QString &text, QPoint at)
    {
        if (how == QLatin1String("typed"))
            test::commitInto(field, text);
        else if (how == QLatin1String("pasted"))
            test::pasteInto(field, text);
        else
            test::dropOnto(field, text, at);
    }
};

QTEST_MAIN(TestTextLimit)
#include "tst_text_limit.moc"
