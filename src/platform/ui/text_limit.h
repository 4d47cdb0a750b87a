#pragma once

// Length limits that count whole characters: what a reader sees as one character (a letter with
// its accents, an emoji with its skin tone or a joined family, a flag) counts once and is never
// cut in half, so a bounded field never holds half an emoji that the database would refuse.
// What goes beyond a field's limit is cut off the part just typed, pasted or dropped; the text
// that was there stays.

#include <QObject>
#include <QString>
#include <QStringView>

class QLineEdit;
class QPlainTextEdit;

namespace tolvex::ui {

// Whole characters in the text.
int characterCount(QStringView text);

// The longest start of the text that holds at most `maximum` whole characters.
QString cutToCharacters(const QString &text, int maximum);

// False when the text holds half a character (a lone UTF-16 surrogate): no text at all to the
// database, which refuses it.
bool isWholeText(QStringView text);

// What an edit that turned `before` into `after` keeps under the limit: `after` when it fits,
// else `after` with the inserted part cut at a whole character so that the whole fits.
QString fitEdit(const QString &before, const QString &after, int maximum);

// Bounds a line edit through its validator (it takes the place of any other). Use it instead of
// QLineEdit::setMaxLength, which counts UTF-16 units and can leave half a character.
void limitLength(QLineEdit *edit, int maximum);

// Makes an editable multi-line field take text dropped on it itself, as one plain insertion at
// the drop's place: Qt 6.4's own drop into a short QPlainTextEdit scrolled down crashes (see the
// .cpp). Every editable multi-line field gets it: through its limit (limitLength) where it has
// one, else through this.
void takeTextDrops(QPlainTextEdit *edit);

// The bound on a multi-line field, owned by the field. It never rewrites the field from inside
// the field's own change: the cut follows on the event loop's next turn, as one step of undo
// with the edit it cuts. The field also takes text drops itself (takeTextDrops).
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
