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

QString isolated(const QString &text)
{
    return QChar(0x2068) + text + QChar(0x2069);
}

QString buttonText(const QString &text)
{
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString initialOf(const QString &text)
{
    for (const char32_t code : text.toUcs4()) {
        if (QChar::isLetterOrNumber(code) || QChar::category(code) == QChar::Symbol_Other)
            return QString::fromUcs4(&code, 1).toUpper();
    }
    return {};
}

} // namespace tolvex::ui
