/*
 * Builds a one-row page header with a back button, a title that takes the spare width, and actions
 * appended after it. The constructor sets up the row and its colours, and the other methods change
 * the widgets in that row.
 */
#include "shared/widgets/page_app_bar.h"

#include "platform/ui/icon_button.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tolvex {

PageAppBar::PageAppBar(const QString &title, std::function<void()> onBack, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageAppBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#pageAppBar { background-color: %1; border-bottom: 1px solid %2; }")
                      .arg(themeColors::css(themeColors::card(parent)), themeColors::css(themeColors::divider(parent))));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 16, 6);
    row->setSpacing(8);
    m_back = new ui::IconButton(ui::Icon::arrowBack, themeColors::onSurface(parent), 24, this);
    m_back->setObjectName(QStringLiteral("pageBack"));
    m_back->setToolTip(QStringLiteral("Back"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    // The connection keeps its own copy of the callback for as long as the bar lives. Calling an
    // empty std::function would throw, so a bar without a back action ignores the click.
    connect(m_back, &QAbstractButton::clicked, this, [onBack = std::move(onBack)] {
        if (onBack)
            onBack();
    });
    row->addWidget(m_back);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    // A long title (a product's or a customer's name) takes a second line on a phone rather than
    // holding the page wider than the window.
    m_title->setWordWrap(true);
    // The stretch gives the title the spare width, which pushes the actions to the right end.
    row->addWidget(m_title, 1);
}

void PageAppBar::setTitle(const QString &title) { m_title->setText(title); }

void PageAppBar::setBackVisible(bool visible) { m_back->setVisible(visible); }

void PageAppBar::setLeading(QWidget *leading)
{
    // The arrow stays in the row but takes no space while hidden, so the new control at index 0
    // stands in its place.
    m_back->hide();
    leading->setParent(this);
    // The cast holds because the constructor installs a QHBoxLayout; QLayout itself has no
    // insertWidget.
    static_cast<QHBoxLayout *>(layout())->insertWidget(0, leading);
}

void PageAppBar::addAction(QWidget *action)
{
    action->setParent(this);
    // Each action goes after the last one, so the order of calls is the order from left to right.
    layout()->addWidget(action);
}

} // namespace tolvex
