#include "platform/ui/text_limit.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QValidator>

#include <algorithm>
#include <vector>

namespace tolvex::ui {

namespace {

// The part of an edited text that goes: [from, to) of the text after the edit.
struct Excess {
    qsizetype from = 0;
    qsizetype to = 0;
    bool isEmpty() const { return from == to; }
};

// Where the first `maximum` whole characters end.
qsizetype endOfCharacters(const QString &text, int maximum)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int counted = 0; counted < maximum && end < text.size(); ++counted)
        end = finder.toNextBoundary();
    return end;
}

// The cut that keeps what was there and as much of the inserted part as fits, in whole
// characters. The inserted part lies between the longest common start and end of the two texts,
// widened to whole characters.
Excess excessOf(const QString &before, const QString &after, int maximum)
{
    if (characterCount(after) <= maximum)
        return {};
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype start = 0;
    while (start < shorter && before.at(start) == after.at(start))
        ++start;
    qsizetype same = 0;
    while (same < shorter - start && before.at(before.size() - 1 - same) == after.at(after.size() - 1 - same))
        ++same;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, after);
    finder.setPosition(start);
    if (!finder.isAtBoundary())
        start = finder.toPreviousBoundary();
    qsizetype end = after.size() - same;
    finder.setPosition(end);
    if (!finder.isAtBoundary())
        end = finder.toNextBoundary();

    // Keeping more of the insertion never makes fewer characters: the longest cut that fits.
    std::vector<qsizetype> cuts{start};
    finder.setPosition(start);
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at <= end; at = finder.toNextBoundary())
        cuts.push_back(at);
    const QString kept = after.mid(end);
    const auto fits = [&](qsizetype cut) { return characterCount(QString(after.left(cut) + kept)) <= maximum; };
    if (!fits(start)) // the text was already too long before this edit
        return {endOfCharacters(after, maximum), after.size()};
    const auto firstTooLong = std::partition_point(cuts.begin(), cuts.end(), fits);
    return {*std::prev(firstTooLong), end};
}

QString withoutExcess(const QString &text, Excess excess)
{
    return excess.isEmpty() ? text : text.left(excess.from) + text.mid(excess.to);
}

class LineLengthLimit : public QValidator {
public:
    LineLengthLimit(QLineEdit *edit, int maximum) : QValidator(edit), m_maximum(maximum), m_accepted(edit->text()) {}

    // QLineEdit asks after every change, before it shows it or says that the text changed, and
    // takes the text back as changed here.
    State validate(QString &input, int &position) const override
    {
        const Excess excess = excessOf(m_accepted, input, m_maximum);
        if (!excess.isEmpty()) {
            input = withoutExcess(input, excess);
            if (position > excess.to)
                position -= excess.to - excess.from;
            else if (position > excess.from)
                position = int(excess.from);
        }
        m_accepted = input;
        return Acceptable;
    }

private:
    int m_maximum;
    mutable QString m_accepted;
};

// Takes the text drops of a multi-line field (takeTextDrops).
class TextDrops : public QObject {
public:
    explicit TextDrops(QPlainTextEdit *edit) : QObject(edit), m_edit(edit) { edit->viewport()->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPlainTextEdit *m_edit;
};

bool TextDrops::eventFilter(QObject *watched, QEvent *event)
{
    // Qt 6.4 inserts dropped text inside an edit block and makes the cursor visible before the
    // block ends, against the lines laid out before the drop; where the cursor lands past them
    // there is no line, and the field crashes. The field takes text drops itself: one plain
    // insertion at the drop's place, after which the cursor is shown against the new lines.
    if (event->type() != QEvent::Drop || watched != m_edit->viewport() || m_edit->isReadOnly())
        return false;
    auto *drop = static_cast<QDropEvent *>(event);
    if (!drop->mimeData() || !drop->mimeData()->hasText())
        return false;
    QDragLeaveEvent leave; // ends the drag's caret and scrolling in the field
    QCoreApplication::sendEvent(m_edit->viewport(), &leave);
    QTextCursor at = m_edit->cursorForPosition(drop->position().toPoint());
    const QObject *source = drop->source();
    if (drop->dropAction() == Qt::MoveAction && (source == m_edit || source == m_edit->viewport())) {
        QTextCursor moved = m_edit->textCursor();
        if (moved.hasSelection() && at.position() > moved.selectionStart() && at.position() < moved.selectionEnd()) {
            drop->ignore(); // dropped onto itself: nothing moves
            return true;
        }
        moved.removeSelectedText(); // `at` follows the text it stood in
    }
    at.insertText(drop->mimeData()->text());
    m_edit->setTextCursor(at);
    drop->acceptProposedAction();
    return true;
}

} // namespace

int characterCount(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool isWholeText(QStringView text) { return text.isValidUtf16(); }

QString cutToCharacters(const QString &text, int maximum) { return text.left(endOfCharacters(text, maximum)); }

QString fitEdit(const QString &before, const QString &after, int maximum)
{
    return withoutExcess(after, excessOf(before, after, maximum));
}

void takeTextDrops(QPlainTextEdit *edit) { new TextDrops(edit); }

void limitLength(QLineEdit *edit, int maximum)
{
    edit->setValidator(new LineLengthLimit(edit, maximum));
    // What it holds already is bounded too (the same text set again is never validated).
    if (characterCount(edit->text()) > maximum)
        edit->setText(cutToCharacters(edit->text(), maximum));
}

TextLengthLimit::TextLengthLimit(QPlainTextEdit *edit, int maximum) : QObject(edit), m_edit(edit), m_maximum(maximum)
{
    connect(edit, &QPlainTextEdit::textChanged, this, &TextLengthLimit::changed);
    takeTextDrops(edit);
    changed();
}

void TextLengthLimit::changed()
{
    const QString text = m_edit->toPlainText();
    if (characterCount(text) <= m_maximum) {
        m_accepted = text;
        return;
    }
    // The field is inside its own edit here (Qt still lays out and scrolls to the cursor after
    // this signal): changing its text now would pull the text from under that work.
    if (!m_pending) {
        m_pending = true;
        QMetaObject::invokeMethod(this, &TextLengthLimit::settle, Qt::QueuedConnection);
    }
}

void TextLengthLimit::settle()
{
    m_pending = false;
    const Excess excess = excessOf(m_accepted, m_edit->toPlainText(), m_maximum);
    if (excess.isEmpty())
        return;
    QTextCursor cut(m_edit->document());
    cut.joinPreviousEditBlock();
    cut.setPosition(int(excess.from));
    cut.setPosition(int(excess.to), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    cut.endEditBlock(); // the change that follows finds the text within the limit
}

TextLengthLimit *limitLength(QPlainTextEdit *edit, int maximum) { return new TextLengthLimit(edit, maximum); }

} // namespace tolvex::ui
