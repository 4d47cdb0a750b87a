#include "platform/ui/text_limit.h"

#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>

namespace tolvex::ui {

void limitLength(QPlainTextEdit *edit, int maximum)
{
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, maximum] {
        const QString text = edit->toPlainText();
        if (text.size() <= maximum)
            return;
        const int position = std::min(edit->textCursor().position(), maximum);
        edit->setPlainText(text.left(maximum));
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(position);
        edit->setTextCursor(cursor);
    });
}

} // namespace tolvex::ui
