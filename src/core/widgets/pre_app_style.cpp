#include "core/widgets/pre_app_style.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex::preApp {

QColor primary() { return QColor(0x10, 0xB9, 0x81); }
QColor primaryDark() { return QColor(0x05, 0x96, 0x69); }
QColor lightGrey() { return QColor(0xF5, 0xF5, 0xF5); }
QColor titleText() { return QColor(0x1F, 0x29, 0x37); }
QColor bodyText() { return QColor(0x64, 0x74, 0x8B); }

QFont font(int pixelSize, int weight)
{
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans Devanagari"), QStringLiteral("Noto Sans Telugu")});
    f.setPixelSize(pixelSize);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

QLabel *label(const QString &text, int pixelSize, int weight, const QColor &colour, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font(pixelSize, weight));
    l->setAlignment(Qt::AlignCenter);
    l->setTextFormat(Qt::PlainText);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

void styleButton(QPushButton *button, const QColor &background, const QColor &foreground)
{
    button->setFont(font(15, QFont::DemiBold));
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(44);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                                         " padding: 10px 28px; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:pressed { background: %4; }")
                              .arg(background.name(), foreground.name(), background.darker(106).name(),
                                   background.darker(115).name()));
}

void addCentred(QVBoxLayout *column, QWidget *widget) { column->addWidget(widget, 0, Qt::AlignHCenter); }

QVBoxLayout *noticeColumn(QWidget *screen, const QString &name, screenIcons::Icon icon, const QColor &iconColour,
                          const QString &title, const QString &message)
{
    screen->setObjectName(name + QStringLiteral("Screen"));
    screen->setAutoFillBackground(true);
    QPalette background = screen->palette();
    background.setColor(QPalette::Window, lightGrey());
    screen->setPalette(background);

    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    column->addStretch(1);

    auto *iconLabel = new QLabel(screen);
    iconLabel->setPixmap(screenIcons::pixmap(icon, 80, iconColour, screen->devicePixelRatioF()));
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

Spinner::Spinner(const QColor &colour, int size, QWidget *parent) : QWidget(parent), m_colour(colour)
{
    setFixedSize(size, size);
    setObjectName(QStringLiteral("progressIndicator"));
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = width() / 9.0;
    QPen pen(m_colour, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent *) { m_timer.start(); }
void Spinner::hideEvent(QHideEvent *) { m_timer.stop(); }

} // namespace tolvex::preApp
