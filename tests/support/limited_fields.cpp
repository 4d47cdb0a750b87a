/*
 * Puts text into Qt fields through the events a user's actions would cause, and checks that the
 * field's length limit holds afterwards. The helpers at the top hide the differences between a
 * line edit and a multi-line field, above all that the latter is cut later, from the event loop.
 * pasteInto() and commitInto() wait for that cut through settled(); dropOnto() leaves the waiting
 * to its caller. stressLimitedField() mixes these edits by a seeded generator and collects faults
 * as text instead of stopping at the first.
 */
#include "support/limited_fields.h"

#include "platform/ui/text_limit.h"
#include "support/waits.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

namespace tolvex::test {

namespace {

// Takes two UTF-16 units, so a cut made by units can leave half of it.
const QString kReceipt = QString::fromUtf8("\xF0\x9F\xA7\xBE");

// A multi-line field's bound, read off its limit; none for a line edit, whose limit cuts at once.
int limitOf(QWidget *field)
{
    if (auto *edit = qobject_cast<QPlainTextEdit *>(field)) {
        // The limit is looked up as a child object of the field. A field without one gives -1, and
        // settled() then has nothing to wait for.
        auto *limit = edit->findChild<ui::TextLengthLimit *>();
        return limit ? limit->maximum() : -1;
    }
    return -1;
}

// Within the limit, and whole: what the limit leaves once it has settled (nothing here brings
// half a character; an edit that split one is made whole).
bool settledText(const QString &text, int maximum)
{
    // Count and size are separate bounds: one letter under thousands of accents may be few
    // characters and still too many bytes.
    return ui::characterCount(text) <= maximum && ui::storedSize(text) <= ui::storedSizeLimit(maximum) && QStringView(text).isValidUtf16();
}

// Waits until a multi-line field has made the cut or mend its limit still owes. False when it
// never does.
bool settled(QWidget *field)
{
    const int maximum = limitOf(field);
    if (maximum < 0)
        return true;
    // qWaitFor runs the event loop, which the postponed cut needs in order to happen. Text already
    // within the limit passes without a wait.
    return QTest::qWaitFor([&] { return settledText(fieldText(field), maximum); }, kWaitMs);
}

// Works backwards too: from 5 to 2 selects three units and leaves the cursor at 2. Equal positions
// only move the cursor.
void select(QWidget *field, int from, int to)
{
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        line->setSelection(from, to - from);
        return;
    }
    auto *edit = qobject_cast<QPlainTextEdit *>(field);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    // textCursor() hands out a copy, so the field changes only when it is set back.
    edit->setTextCursor(cursor);
}

// Where a drop lands: a multi-line field's viewport takes it, a line edit takes it itself.
QWidget *dropTarget(QWidget *field)
{
    if (auto *edit = qobject_cast<QPlainTextEdit *>(field))
        return edit->viewport();
    return field;
}

} // namespace

// Limit 12 with a five-letter word: 12 / 5 + 1 = 3 repeats make 15 units, cut to 11, and the emoji
// is the twelfth character. Without the + 1 the start would be one short. The limit must be at
// least 1.
QString keptOfPasteOverLimit(int limit, const QString &words)
{
    const QString start = words.isEmpty() ? QString(limit - 1, QLatin1Char('a')) : words.repeated(limit / int(words.size()) + 1).left(limit - 1);
    return start + kReceipt;
}

// What should be kept is the beginning of what is pasted, so a test can compare the field with
// keptOfPasteOverLimit() for the same arguments.
QString pasteOverLimit(int limit, const QString &words) { return keptOfPasteOverLimit(limit, words) + QString(50, QLatin1Char('b')); }

int cursorPositionOf(const QWidget *field)
{
    if (auto *line = qobject_cast<const QLineEdit *>(field))
        return line->cursorPosition();
    return qobject_cast<const QPlainTextEdit *>(field)->textCursor().position();
}

// What is not a line edit is taken to be a QPlainTextEdit, so the field must be one of the two.
QString fieldText(const QWidget *field)
{
    if (auto *line = qobject_cast<const QLineEdit *>(field))
        return line->text();
    return qobject_cast<const QPlainTextEdit *>(field)->toPlainText();
}

void pasteInto(QWidget *field, const QString &text)
{
    QApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // A failed QVERIFY2 marks the test as failed but returns from this function only; the caller
    // runs on.
    QVERIFY2(settled(field), "the field's limit never cut the paste");
}

void commitInto(QWidget *field, const QString &text)
{
    // Without preedit text the string goes in as finished input, in place of any selection.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(field, &commit);
    QVERIFY2(settled(field), "the field's limit never cut what was typed");
}

void dropOnto(QWidget *field, const QString &text, QPoint at)
{
    // The events only point to this data. It may live on the stack because sendEvent returns after
    // the event was handled.
    QMimeData mime;
    mime.setText(text);
    QWidget *target = dropTarget(field);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Nothing waits here, so right after the call a multi-line field may still hold more than its
    // limit.
    QApplication::sendEvent(target, &drop);
}

void checkDropOntoScrolledField(QPlainTextEdit *field)
{
    QVERIFY2(field->isVisible() && !field->isReadOnly() && field->isEnabled(), qPrintable(field->objectName()));
    field->setFocus();
    field->clear();
    // 600 + 1 + 390 = 991 units. The limit must leave them whole, as the text is compared with
    // this string later.
    const QString before = QString(600, QLatin1Char('a')) + QStringLiteral("\n") + QString(390, QLatin1Char('c'));
    pasteInto(field, before);
    // The paste leaves the cursor at the end, which scrolls the field. Unscrolled, the drop would
    // not test what it is meant to.
    QVERIFY2(field->verticalScrollBar()->value() > 0, "the field does not scroll");
    const QPoint point(field->viewport()->width() / 2, 4);
    // Read before the drop, which moves the text under the point.
    const int at = field->cursorForPosition(point).position();
    const QString dropped = kReceipt + QString(300, QLatin1Char('w'));
    dropOnto(field, dropped, point);
    // Read at once, before the event loop turns, so that a postponed cut cannot change what the
    // drop left.
    const QString text = field->toPlainText();
    QCOMPARE(text.mid(at, dropped.size()), dropped);
    // Taking the dropped stretch out again must give the old text, so nothing around it was lost
    // or replaced.
    QCOMPARE(text.left(at) + text.mid(at + dropped.size()), before);
    QCOMPARE(field->textCursor().position(), at + dropped.size());
}

QStringList stressLimitedField(QWidget *field, int maximum, quint32 seed, int steps, const std::function<void(int)> &between)
{
    QRandomGenerator random(seed);
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAE\xF0\x9F\x87\xB3");
    // Several pieces start one short of the limit, so that the cut falls at or inside the joined
    // emoji behind them.
    const QStringList pieces{pasteOverLimit(maximum),
                             QString(maximum - 1, QLatin1Char('x')) + family,
                             QString(maximum, QLatin1Char('y')),
                             QStringLiteral("cafe\u0301 ") + flag + kReceipt,
                             QString(maximum / 3, QLatin1Char('w')) + QStringLiteral("\nline two\n"),
                             QStringLiteral("e\u0301"),
                             kReceipt,
                             // Emoji inside Indian-script runs, where Qt's cursor steps stop inside them.
                             QStringLiteral("क्षि").repeated(maximum - 1) + family + QStringLiteral("b"),
                             QStringLiteral("స్త్రీ 👍🏽") + flag + flag + QStringLiteral(" నమస్తే"),
                             // One letter with more accents than the field may store.
                             QStringLiteral("e") + QString(maximum * 40, QChar(0x0301))};
    QStringList faults;
    for (int step = 0; step < steps; ++step) {
        const QString piece = pieces.at(random.bounded(int(pieces.size())));
        const int length = int(fieldText(field).size());
        // Draws 0 to 8; 8 has no case of its own and falls to the default, the bare cursor move.
        switch (random.bounded(9)) {
        case 0:
            pasteInto(field, piece);
            break;
        case 1: {
            QWidget *target = dropTarget(field);
            // bounded() needs a range of at least 1, which a field without width or height would
            // not give.
            dropOnto(field, piece, QPoint(random.bounded(std::max(1, target->width())), random.bounded(std::max(1, target->height()))));
            break;
        }
        case 2:
            QTest::keyClicks(field, QStringLiteral("ab"));
            break;
        case 3:
            commitInto(field, piece);
            break;
        case 4:
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
            break;
        case 5:
            // Positions count UTF-16 units from 0 up to and including the end, so a selection may
            // begin or end inside an emoji.
            select(field, random.bounded(length + 1), random.bounded(length + 1));
            break;
        case 6:
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            break;
        case 7:
            QTest::keyClick(field, Qt::Key_Backspace);
            break;
        default: {
            const int at = random.bounded(length + 1);
            select(field, at, at);
            break;
        }
        }
        // Runs before the wait below, so after a drop, a key or an undo it can meet a field whose
        // cut is still owed.
        if (between)
            between(step);
        // For a line edit this is true at once and the checks below do the work. For a multi-line
        // field they name which bound the text still breaks.
        if (!settled(field))
            faults << QStringLiteral("step %1: the field's limit never cut the text").arg(QString::number(step));
        const QString text = fieldText(field);
        if (!QStringView(text).isValidUtf16())
            faults << QStringLiteral("step %1: the field holds half a character").arg(QString::number(step));
        if (ui::characterCount(text) > maximum)
            faults << QStringLiteral("step %1: the field holds %2 characters").arg(QString::number(step), QString::number(ui::characterCount(text)));
        if (ui::storedSize(text) > ui::storedSizeLimit(maximum))
            faults << QStringLiteral("step %1: the field holds %2 bytes").arg(QString::number(step), QString::number(ui::storedSize(text)));
        if (cursorPositionOf(field) > text.size())
            faults << QStringLiteral("step %1: the cursor stands past the text").arg(QString::number(step));
    }
    return faults;
}

} // namespace tolvex::test
