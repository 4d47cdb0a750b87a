/*
 * Keeps a read-only text edit exactly as tall as its wrapped text. A new text or a resize leads to
 * fitHeight(), which measures through heightForWidth() and fixes the height, so the widget needs
 * no scroll bars of its own.
 */
#include "platform/ui/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QWheelEvent>

namespace tolvex::ui {

SelectableText::SelectableText(QWidget *parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    // Must follow setReadOnly(), which replaces the interaction flags with its own choice.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; padding: 0; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Focus comes by click only, so the Tab key passes the text by.
    setFocusPolicy(Qt::ClickFocus);
}

void SelectableText::setText(const QString &text)
{
    // Markup in the text is shown as typed; QTextEdit's own setText would guess the format.
    setPlainText(text);
    fitHeight();
}

int SelectableText::heightForWidth(int width) const
{
    // The document laid out at that width, on a copy so that the shown one stays as it is.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(std::max(1, width - 2 * frameWidth()));
    // Rounded up so that the last line is not cut: 33.2 becomes 34.
    return static_cast<int>(std::ceil(copy->size().height())) + 2 * frameWidth();
}

QSize SelectableText::sizeHint() const
{
    const int width = std::max(QTextEdit::sizeHint().width(), 40);
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize SelectableText::minimumSizeHint() const { return {20, fontMetrics().height()}; }

void SelectableText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    fitHeight();
}

// An ignored wheel event goes on to the parent widget, which can scroll.
void SelectableText::wheelEvent(QWheelEvent *event) { event->ignore(); }

void SelectableText::fitHeight()
{
    const int height = heightForWidth(width());
    // Fixing the height causes another resize event; the same width then gives the same height,
    // and this test ends the round.
    if (height != minimumHeight() || height != maximumHeight()) {
        setFixedHeight(height);
        updateGeometry();
    }
}

} // namespace tolvex::ui
