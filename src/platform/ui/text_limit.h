#pragma once

// Length limits that count whole characters: what a reader sees as one character (a letter with
// its accents, an Indian-script syllable with its conjuncts and vowel signs, an emoji with its
// skin tone or a joined family, a flag) counts once and is never cut in half, so a bounded field
// never holds half an emoji that the database would refuse. A limited text is bounded in size
// too (a letter can carry any number of accents), so what a field accepts can always be saved.
// What goes beyond a field's limit is cut off the part just typed, pasted or dropped; the text
// that was there stays.
//
// Every count and cut of text by characters goes through here: the boundaries come from ICU's
// character break iterator, which is right for every script and emoji sequence (Qt 6.4's
// QTextBoundaryFinder puts boundaries inside emoji that stand in a run of Indian-script text).

#include <QObject>
#include <QString>
#include <QStringView>

class QLineEdit;
class QPlainTextEdit;

namespace tolvex::ui {

// Whole characters in the text.
int characterCount(QStringView text);

// The size of the text as the database stores it (UTF-8 bytes).
qsizetype storedSize(QStringView text);

// The largest size a text limited to `maximum` characters may have: room for every character to
// be a long emoji sequence, and a small part of what one stored record may hold.
qsizetype storedSizeLimit(int maximum);

// The longest start of the text that holds at most `maximum` whole characters and at most
// storedSizeLimit(maximum) bytes.
QString cutToCharacters(const QString &text, int maximum);

// The longest start of the text that ends at a whole character within its first `units` UTF-16
// code units: a bound on a text's length in memory that never leaves part of a character.
QString cutToUnits(const QString &text, qsizetype units);

// False when the text holds half a character (a lone UTF-16 surrogate): no text at all to the
// database, which refuses it.
bool isWholeText(QStringView text);

// What an edit that turned `before` into `after` keeps under the limit (characters and size):
// `after` when it fits, else `after` with the inserted part cut at a whole character so that the
// whole fits. An edit that split a character of `before` in two is made at whole characters
// (Qt's cursor can stop inside an emoji beside Indian-script text): a letter typed inside goes
// after the character, a deletion takes all of it.
QString fitEdit(const QString &before, const QString &after, int maximum);

// Bounds a line edit through its validator (it takes the place of any other). Use it instead of
// QLineEdit::setMaxLength, which counts UTF-16 units and can leave half a character. An edit cut
// for its size rather than its characters is said on the window's snack bar.
void limitLength(QLineEdit *edit, int maximum);

// Makes an editable multi-line field take text dropped on it itself, as one plain insertion at
// the drop's place: Qt 6.4's own drop into a short QPlainTextEdit scrolled down crashes (see the
// .cpp). Every editable multi-line field gets it: through its limit (limitLength) where it has
// one, else through this.
void takeTextDrops(QPlainTextEdit *edit);

// The bound on a multi-line field, owned by the field. It never rewrites the field from inside
// the field's own change: the cut follows on the event loop's next turn, as one step of undo
// with the edit it cuts; a cut for size is said on the window's snack bar. An edit that split a
// character is made at whole characters the same way. The field also takes text drops itself
// (takeTextDrops).
class TextLengthLimit : public QObject {
    Q_OBJECT
public:
    TextLengthLimit(QPlainTextEdit *edit, int maximum);

    int maximum() const { return m_maximum; }
    // Makes at once a cut still to come: for a reader that takes the text straight after an
    // edit (a send from the keyboard may come before the next turn).
    void settle();

private:
    void changed();

    QPlainTextEdit *m_edit;
    int m_maximum;
    QString m_accepted; // the text as it last stood within the limit
    bool m_pending = false;
};

TextLengthLimit *limitLength(QPlainTextEdit *edit, int maximum);

} // namespace tolvex::ui
