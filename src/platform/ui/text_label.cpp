#include "platform/ui/text_label.h"

#include <QLabel>
#include <QTextDocument>

namespace tolvex::ui {

QLabel *textLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel *textLabel(QWidget *parent) { return textLabel(QString(), parent); }

QString plainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

} // namespace tolvex::ui
