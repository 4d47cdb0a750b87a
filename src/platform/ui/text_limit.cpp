#include "platform/ui/text_limit.h"

#include "platform/ui/snack_bar.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QValidator>

#include <unicode/ubrk.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace tolvex::ui {

namespace {

// Room for a character's bytes, on average over a limited text. The longest emoji sequences take
// about 40 (a family of four with skin tones), a syllable of an Indian script a dozen or two; a
// thousand characters then take at most 64 KB, far below the 1 MiB that one stored record may
// hold with everything beside the text.
constexpr qsizetype kStoredBytesPerCharacter = 64;

const QString kTooLargeToSave = QStringLiteral("This text is too large to be saved: what did not fit was left out.");

// ICU's character break iterators, kept for each thread (opening one reads its rules). Each walk
// takes one of its own, so a walk may run inside another.
class BreakIteratorPool {
public:
    BreakIteratorPool() = default;
    BreakIteratorPool(const BreakIteratorPool &) = delete;
    BreakIteratorPool &operator=(const BreakIteratorPool &) = delete;
    ~BreakIteratorPool()
    {
        for (UBreakIterator *iterator : m_free)
            ubrk_close(iterator);
    }

    // Null when ICU cannot open one (its data missing).
    UBreakIterator *take()
    {
        if (!m_free.empty()) {
            UBreakIterator *iterator = m_free.back();
            m_free.pop_back();
            return iterator;
        }
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator *iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            ubrk_close(iterator);
            return nullptr;
        }
        return iterator;
    }

    void giveBack(UBreakIterator *iterator) { m_free.push_back(iterator); }

private:
    std::vector<UBreakIterator *> m_free;
};

thread_local BreakIteratorPool t_breakIterators;

// The boundaries between the whole characters of a text (extended grapheme clusters). Should ICU
// fail, every code point counts as a character: never right for accents or emoji sequences, but
// never half a surrogate pair either.
class CharacterBreaks {
public:
    explicit CharacterBreaks(QStringView text) : m_text(text.left(std::numeric_limits<int32_t>::max()))
    {
        m_iterator = t_breakIterators.take();
        UErrorCode status = U_ZERO_ERROR;
        if (m_iterator)
            ubrk_setText(m_iterator, m_text.isEmpty() ? u"" : m_text.utf16(), int32_t(m_text.size()), &status);
        if (m_iterator && U_FAILURE(status)) {
            t_breakIterators.giveBack(m_iterator);
            m_iterator = nullptr;
        }
    }
    CharacterBreaks(const CharacterBreaks &) = delete;
    CharacterBreaks &operator=(const CharacterBreaks &) = delete;
    ~CharacterBreaks()
    {
        if (!m_iterator)
            return;
        UErrorCode status = U_ZERO_ERROR;
        ubrk_setText(m_iterator, u"", 0, &status); // holds no pointer into a text that goes
        t_breakIterators.giveBack(m_iterator);
    }

    // The first boundary after `position`; -1 at the end.
    qsizetype after(qsizetype position) const
    {
        if (position >= m_text.size())
            return -1;
        if (m_iterator) {
            const int32_t next = ubrk_following(m_iterator, int32_t(position));
            return next == UBRK_DONE ? -1 : std::max<qsizetype>(next, position + 1); // every walk moves on
        }
        qsizetype next = position + 1;
        if (next < m_text.size() && m_text.at(next).isLowSurrogate() && m_text.at(next - 1).isHighSurrogate())
            ++next;
        return next;
    }

    // The last boundary at or before `position`.
    qsizetype atOrBefore(qsizetype position) const
    {
        position = std::clamp<qsizetype>(position, 0, m_text.size());
        if (position == 0 || position == m_text.size())
            return position;
        // From the start of the code point (ICU's own step back from inside one goes a character too far).
        if (m_text.at(position).isLowSurrogate() && m_text.at(position - 1).isHighSurrogate())
            --position;
        if (m_iterator && position > 0 && !ubrk_isBoundary(m_iterator, int32_t(position)))
            return ubrk_preceding(m_iterator, int32_t(position));
        return position;
    }

    // The first boundary at or after `position`.
    qsizetype atOrAfter(qsizetype position) const
    {
        const qsizetype before = atOrBefore(position);
        return before >= position ? before : after(before);
    }

private:
    QStringView m_text;
    UBreakIterator *m_iterator = nullptr;
};

// The part of an edited text that goes: [from, to) of the text after the edit. `forSize` when
// the text's size, not its count of characters, decided the cut.
struct Excess {
    qsizetype from = 0;
    qsizetype to = 0;
    bool forSize = false;
    bool isEmpty() const { return from == to; }
};

bool fitsLimit(QStringView text, int maximum)
{
    return storedSize(text) <= storedSizeLimit(maximum) && characterCount(text) <= maximum;
}

// Where the longest start of whole characters within the limit ends, and whether the size
// stopped it before the count did.
Excess endOfCharacters(QStringView text, int maximum)
{
    const CharacterBreaks breaks(text);
    const qsizetype sizeLimit = storedSizeLimit(maximum);
    qsizetype end = 0;
    qsizetype size = 0;
    for (int counted = 0; counted < maximum; ++counted) {
        const qsizetype next = breaks.after(end);
        if (next < 0)
            break;
        size += storedSize(text.mid(end, next - end));
        if (size > sizeLimit)
            return {end, text.size(), true};
        end = next;
    }
    return {end, text.size(), false};
}

// How an edit changed a text: [start, before.size() - same) of the text before became
// [start, after.size() - same) of the text after (the longest common start and end).
struct Change {
    qsizetype start = 0;
    qsizetype same = 0;
};

Change changeBetween(QStringView before, QStringView after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    Change change;
    while (change.start < shorter && before.at(change.start) == after.at(change.start))
        ++change.start;
    while (change.same < shorter - change.start && before.at(before.size() - 1 - change.same) == after.at(after.size() - 1 - change.same))
        ++change.same;
    return change;
}

bool insideSurrogatePair(QStringView text, qsizetype at)
{
    return at > 0 && at < text.size() && text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate();
}

// An edit that split a surrogate pair of a whole text, made at whole characters instead. Qt 6.4's
// cursor steps stop inside emoji that stand in a run of Indian-script text, so a letter typed
// there, or a Delete there, broke the emoji in two (and the database refuses the text): a letter
// typed inside a character goes after it, a deletion or replacement takes the whole character.
QString wholeEdit(const QString &before, const QString &after)
{
    if (!QStringView(before).isValidUtf16() || QStringView(after).isValidUtf16())
        return after;
    const Change change = changeBetween(before, after);
    const qsizetype from = change.start;
    const qsizetype to = before.size() - change.same;
    const CharacterBreaks breaks(before);
    qsizetype start = insideSurrogatePair(before, from) ? breaks.atOrBefore(from) : from;
    const qsizetype end = insideSurrogatePair(before, to) ? breaks.atOrAfter(to) : to;
    if (from == to)
        start = end; // an insertion: after the character it fell in
    const QString whole = before.left(start) + after.mid(from, after.size() - change.same - from) + before.mid(end);
    return QStringView(whole).isValidUtf16() ? whole : after; // what was brought was broken already
}

// The cut that keeps what was there and as much of the inserted part as fits, in whole
// characters. The inserted part lies between the longest common start and end of the two texts,
// widened to whole characters.
Excess excessOf(const QString &before, const QString &after, int maximum)
{
    if (fitsLimit(after, maximum))
        return {};
    const Change change = changeBetween(before, after);
    const CharacterBreaks breaks(after);
    const qsizetype start = breaks.atOrBefore(change.start);
    const qsizetype end = breaks.atOrAfter(after.size() - change.same);

    // Keeping more of the insertion never makes a smaller text: the longest cut that fits.
    std::vector<qsizetype> cuts{start};
    for (qsizetype at = breaks.after(start); at > 0 && at <= end; at = breaks.after(at))
        cuts.push_back(at);
    const QString kept = after.mid(end);
    const auto keeping = [&](qsizetype cut) { return QString(after.left(cut) + kept); };
    const auto fits = [&](qsizetype cut) { return fitsLimit(keeping(cut), maximum); };
    if (!fits(start)) // the text was already too long before this edit
        return endOfCharacters(after, maximum);
    const auto firstTooLong = std::partition_point(cuts.begin(), cuts.end(), fits);
    const bool forSize = firstTooLong != cuts.end() && characterCount(keeping(*firstTooLong)) <= maximum;
    return {*std::prev(firstTooLong), end, forSize};
}

// Says on the window's snack bar that a cut was for size, once for a run of such cuts.
void sayTooLarge(QWidget *field)
{
    const SnackBar *current = SnackBarHost::of(field)->current();
    if (!current || current->text() != kTooLargeToSave)
        showSnackBar(field, kTooLargeToSave);
}

QString withoutExcess(const QString &text, Excess excess)
{
    return excess.isEmpty() ? text : text.left(excess.from) + text.mid(excess.to);
}

// What a limited field keeps of an edit: the edit made at whole characters, cut to the limit.
struct Fitted {
    QString text;
    bool forSize = false; // cut for its size
};

Fitted fitted(const QString &before, const QString &after, int maximum)
{
    const QString whole = wholeEdit(before, after);
    const Excess excess = excessOf(before, whole, maximum);
    return {withoutExcess(whole, excess), excess.forSize};
}

// Where a position in `from` stands in `to`, the same text with one part changed: after the
// changed part when it stood inside it.
qsizetype movedPosition(QStringView from, QStringView to, qsizetype position)
{
    const Change change = changeBetween(from, to);
    if (position <= change.start)
        return position;
    if (position >= from.size() - change.same)
        return position + to.size() - from.size();
    return to.size() - change.same;
}

class LineLengthLimit : public QValidator {
public:
    LineLengthLimit(QLineEdit *edit, int maximum) : QValidator(edit), m_maximum(maximum), m_accepted(edit->text()) {}

    // QLineEdit asks after every change, before it shows it or says that the text changed, and
    // takes the text back as changed here.
    State validate(QString &input, int &position) const override
    {
        Fitted kept = fitted(m_accepted, input, m_maximum);
        if (kept.text != input) {
            position = int(movedPosition(input, kept.text, position));
            input = std::move(kept.text);
            if (kept.forSize) {
                // Not from inside the field's own edit: on the next turn.
                auto *field = qobject_cast<QWidget *>(parent());
                QMetaObject::invokeMethod(field, [field] { sayTooLarge(field); }, Qt::QueuedConnection);
            }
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
    const CharacterBreaks breaks(text);
    int count = 0;
    for (qsizetype at = breaks.after(0); at > 0; at = breaks.after(at))
        ++count;
    return count;
}

qsizetype storedSize(QStringView text)
{
    qsizetype size = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        size += unit < 0x80 ? 1 : (unit < 0x800 || c.isSurrogate()) ? 2 : 3; // a pair makes 4
    }
    return size;
}

qsizetype storedSizeLimit(int maximum) { return qsizetype(std::max(maximum, 0)) * kStoredBytesPerCharacter; }

bool isWholeText(QStringView text) { return text.isValidUtf16(); }

QString cutToCharacters(const QString &text, int maximum) { return text.left(endOfCharacters(text, maximum).from); }

QString cutToUnits(const QString &text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    return text.left(CharacterBreaks(text).atOrBefore(std::max<qsizetype>(units, 0)));
}

QString fitEdit(const QString &before, const QString &after, int maximum) { return fitted(before, after, maximum).text; }

void takeTextDrops(QPlainTextEdit *edit) { new TextDrops(edit); }

void limitLength(QLineEdit *edit, int maximum)
{
    edit->setValidator(new LineLengthLimit(edit, maximum));
    // What it holds already is bounded too (the same text set again is never validated).
    if (!fitsLimit(edit->text(), maximum))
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
    const bool splitACharacter = !QStringView(text).isValidUtf16() && QStringView(m_accepted).isValidUtf16();
    if (fitsLimit(text, m_maximum) && !splitACharacter) {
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
    const QString text = m_edit->toPlainText();
    const Fitted kept = fitted(m_accepted, text, m_maximum);
    if (kept.text == text) {
        m_accepted = text; // within the limit, and nothing whole to go back to
        return;
    }
    if (kept.forSize)
        sayTooLarge(m_edit);
    // Only the part that differs is replaced: the field's own cursor follows the text it stood in.
    const Change change = changeBetween(text, kept.text);
    const QString replacement = kept.text.mid(change.start, kept.text.size() - change.same - change.start);
    QTextCursor edit(m_edit->document());
    edit.joinPreviousEditBlock();
    edit.setPosition(int(change.start));
    edit.setPosition(int(text.size() - change.same), QTextCursor::KeepAnchor);
    if (replacement.isEmpty())
        edit.removeSelectedText();
    else
        edit.insertText(replacement);
    edit.endEditBlock(); // the change that follows finds the text within the limit
}

TextLengthLimit *limitLength(QPlainTextEdit *edit, int maximum) { return new TextLengthLimit(edit, maximum); }

} // namespace tolvex::ui
