/*
 * Gives the screens their colours, text labels, buttons and page frame. bodyText() and
 * styleButton() pass colours through ui::readableShade so that words stand out from what lies
 * behind them. noticeColumn() builds the upper part of a page from the smaller helpers and returns
 * the layout still open, so the caller adds its own controls beneath the message.
 */
#include "core/widgets/pre_app_style.h"

#include "platform/ui/contrast.h"
#include "platform/ui/fonts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex::preApp {

QColor lightGrey() { return QColor(0xF5, 0xF5, 0xF5); }
QColor titleText() { return QColor(0x1F, 0x29, 0x37); }
// The slate grey as deep as it needs to read on the page.
QColor bodyText() { return ui::readableShade(QColor(0x64, 0x74, 0x8B), lightGrey()); }

QFont font(int pixelSize, int weight)
{
    return ui::Fonts::font(ui::Fonts::defaultFamilies(), pixelSize, weight);
}

QLabel *label(const QString &text, int pixelSize, int weight, const QColor &colour, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font(pixelSize, weight));
    l->setAlignment(Qt::AlignCenter);
    // Without this QLabel guesses the format, and a text that looks like markup would be drawn as
    // rich text.
    l->setTextFormat(Qt::PlainText);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

void styleButton(QPushButton *button, const QColor &givenBackground, const QColor &givenForeground)
{
    // The colour that marks the button takes the shade its words need: a brand-coloured fill
    // deepens under white words, brand-coloured words on a white fill deepen on it.
    const bool whiteWords = givenForeground == QColor(Qt::white);
    // The background is settled first because the other case measures the words against it. White
    // on the primary colour changes only the fill; dark green on white changes only the words.
    const QColor background = whiteWords ? ui::readableShade(givenBackground, givenForeground) : givenBackground;
    const QColor foreground = whiteWords ? givenForeground : ui::readableShade(givenForeground, background);
    button->setFont(font(15, QFont::DemiBold));
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(44);
    // darker(106) divides the fill's brightness by 1.06 and darker(115) by 1.15, both starting
    // from the adjusted shade, so hover and press are steps down from what is shown at rest.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                                         " padding: 10px 28px; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:pressed { background: %4; }")
                              .arg(background.name(), foreground.name(), background.darker(106).name(),
                                   background.darker(115).name()));
}

void addCentred(QVBoxLayout *column, QWidget *widget) { column->addWidget(widget, 0, Qt::AlignHCenter); }

QVBoxLayout *noticeColumn(QWidget *screen, const QString &name, ui::Icon icon, const QColor &iconColour,
                          const QString &title, const QString &message)
{
    screen->setObjectName(name + QStringLiteral("Screen"));
    // A plain child widget does not paint a background of its own; this makes Qt fill it with the
    // palette's Window colour set below.
    screen->setAutoFillBackground(true);
    QPalette background = screen->palette();
    background.setColor(QPalette::Window, lightGrey());
    screen->setPalette(background);

    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    // Half of the vertical centring: it shares the spare height with the stretch the caller adds
    // at the end.
    column->addStretch(1);

    auto *iconLabel = new QLabel(screen);
    iconLabel->setPixmap(ui::Icons::pixmap(icon, iconColour, 80, screen->devicePixelRatioF()));
    addCentred(column, iconLabel);
    column->addSpacing(24);

    auto *titleLabel = label(title, 24, QFont::Bold, titleText(), screen);
    titleLabel->setObjectName(name + QStringLiteral("Title"));
    addCentred(column, titleLabel);
    column->addSpacing(12);

    auto *messageLabel = label(message, 16, QFont::Normal, bodyText(), screen);
    messageLabel->setObjectName(name + QStringLiteral("Message"));
    addCentred(column, messageLabel);
    column->addSpacing(32);
    return column;
}

} // namespace tolvex::preApp
