#include "platform/ui/badge.h"

#include <QGridLayout>
#include <QLabel>

namespace tolvex::ui {

namespace {
constexpr int kDot = 6;
constexpr int kPill = 16;
} // namespace

Badge::Badge(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    auto *layout = new QGridLayout(this);
    // Room for the mark to stand out over the corner.
    layout->setContentsMargins(0, kPill / 2, kPill / 2, 0);
    layout->addWidget(child, 0, 0);
    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("badge"));
    m_mark->setAlignment(Qt::AlignCenter);
    m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLabel(QString());
}

QString Badge::label() const { return m_mark->text(); }

void Badge::setLabel(const QString &text)
{
    m_mark->setText(text);
    const bool dot = text.isEmpty();
    m_mark->setStyleSheet(QStringLiteral("#badge { background-color: #EF4444; color: #FFFFFF; border-radius: %1px;"
                                         " font-size: 11px; font-weight: 600; padding: 0px %2px; }")
                              .arg(dot ? kDot / 2 : kPill / 2)
                              .arg(dot ? 0 : 4));
    if (dot) {
        m_mark->setFixedSize(kDot, kDot);
    } else {
        m_mark->setMinimumSize(kPill, kPill);
        m_mark->setMaximumSize(QWIDGETSIZE_MAX, kPill);
        m_mark->adjustSize();
    }
    place();
}

void Badge::setCount(int count)
{
    setLabel(count > 99 ? QStringLiteral("99+") : QString::number(count));
    setLabelVisible(count > 0);
}

void Badge::setLabelVisible(bool visible)
{
    m_visible = visible;
    m_mark->setVisible(visible);
    place();
}

void Badge::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void Badge::place()
{
    const QRect area = m_child->geometry();
    const QSize size = m_mark->size();
    m_mark->move(area.right() - size.width() / 2, area.top() - size.height() / 2);
    m_mark->raise();
}

} // namespace tolvex::ui
