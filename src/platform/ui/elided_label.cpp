#include "platform/ui/elided_label.h"
#include "platform/ui/text_label.h"
#include "platform/ui/wrapped_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QtMath>
#include <QRegularExpression>

#include <algorithm>

namespace tolvex::ui {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(QString());
    elide();
    updateGeometry();
}

void ElidedLabel::setMaximumLines(int lines)
{
    m_maximumLines = std::max(1, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maximumLines > 1);
    setSizePolicy(policy);
    elide();
    updateGeometry();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    elide();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    const int extraWidth = m.left() + m.right() + 2 * margin();
    // Rounded up: a text whose advance is 85.3 pixels is cut at 85 (the eliding measures exactly).
    const int width = qCeil(QFontMetricsF(font()).horizontalAdvance(m_fullText)) + extraWidth;
    const int height = m_maximumLines > 1 && this->width() > extraWidth ? heightForWidth(this->width())
                                                                        : metrics.height() + m.top() + m.bottom() + 2 * margin();
    return {width, height};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Any width will do: the text is cut to fit.
    const QSize full = sizeHint();
    return {0, full.height()};
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int lines = std::max<qsizetype>(1, linesFor(width - m.left() - m.right() - 2 * margin()).size());
    return int(lines) * QFontMetrics(font()).height() + m.top() + m.bottom() + 2 * margin();
}

QStringList ElidedLabel::linesFor(int width) const
{
    if (m_maximumLines <= 1)
        return {QFontMetrics(font()).elidedText(m_fullText, m_elideMode, std::max(0, width))};
    return wrappedLines(m_fullText, font(), std::max(1, width), m_maximumLines, m_elideMode);
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

void ElidedLabel::elide()
{
    const int available = contentsRect().width() - 2 * margin();
    const QStringList lines = linesFor(available);
    const QString shown = lines.join(QLatin1Char('\n'));
    if (shown != text())
        QLabel::setText(shown);
    if (m_maximumLines <= 1) {
        m_elided = shown != m_fullText;
    } else {
        // Broken over lines, the text is whole when every one of its characters but the spaces
        // where it broke still shows.
        static const QRegularExpression spaces(QStringLiteral("\\s"));
        m_elided = QString(shown).remove(spaces) != QString(m_fullText).remove(spaces);
    }
    setToolTip(m_elided ? plainToolTip(m_fullText) : QString());
}

} // namespace tolvex::ui
