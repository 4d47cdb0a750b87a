/*
 * Derives the button's whole look from four pieces of state: label, action, loading flag and
 * colour. Each setter stores its piece and calls refresh(), so the setters can be called in any
 * order. One click connection, made in the constructor, looks up the action at each press, so
 * replacing the action needs no reconnecting.
 */
#include "shared/widgets/app_button.h"

#include "platform/ui/spinner.h"
#include "shared/widgets/theme_colors.h"

#include <QStyle>

namespace tolvex {

AppButton::AppButton(const QString &label, std::function<void()> onPressed, bool isLoading, QColor backgroundColor,
                     QWidget *parent)
    : QPushButton(parent), m_label(label), m_onPressed(std::move(onPressed)), m_loading(isLoading),
      m_background(backgroundColor)
{
    setObjectName(QStringLiteral("appButton"));
    setFixedHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    m_spinner = new ui::Spinner(this);
    m_spinner->setObjectName(QStringLiteral("appButtonSpinner"));
    m_spinner->setColor(Qt::white);
    m_spinner->setDiameter(24);
    m_spinner->setStrokeWidth(2.5);
    m_spinner->resize(24, 24);
    connect(this, &QPushButton::clicked, this, [this] {
        if (!m_loading && m_onPressed)
            m_onPressed();
    });
    refresh();
}

void AppButton::setLabel(const QString &label)
{
    m_label = label;
    refresh();
}

void AppButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    refresh();
}

void AppButton::setLoading(bool loading)
{
    m_loading = loading;
    refresh();
}

void AppButton::setBackgroundColor(const QColor &color)
{
    m_background = color;
    refresh();
}

void AppButton::refresh()
{
    setText(m_loading ? QString() : m_label);
    // The visible caption is blank while loading, so the label stays available to screen readers
    // here.
    setAccessibleName(m_label);
    setEnabled(!m_loading && m_onPressed);
    setProperty("loading", m_loading);
    m_spinner->setVisible(m_loading);
    QString sheet;
    if (m_background.isValid()) {
        // The colour asked for, as deep as the white caption needs to read on it.
        const QColor background = themeColors::fillForWhite(m_background);
        const QString fill = background.name(QColor::HexArgb);
        // Hover and pressed are about 8 and 18 percent darker than the fill. The last rule keeps
        // the full colour on a busy button, which is disabled at that moment; a button disabled
        // for want of an action does not match it.
        sheet = QStringLiteral("QPushButton { background-color: %1; }"
                               "QPushButton:hover { background-color: %2; }"
                               "QPushButton:pressed { background-color: %3; }"
                               "QPushButton[loading=\"true\"]:disabled { background-color: %1; }")
                    .arg(fill, background.darker(108).name(QColor::HexArgb), background.darker(118).name(QColor::HexArgb));
    }
    // Setting a style sheet makes Qt work out the style again, so an unchanged one is skipped.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
    style()->unpolish(this); // the "loading" property changes the look
    style()->polish(this);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void AppButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    // The spinner is in no layout, so it is centred by hand after each resize: at 300 by 56 it
    // lands at x 138, y 16.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

} // namespace tolvex
