/*
 * Builds the placeholder widgets for loading, empty and failed content, with a hand-painted icon
 * disc and a helper for centred labels. Each constructor lays out its whole content once and no
 * setter follows, so a different text or action needs a new widget. Callbacks are moved into click
 * handlers tied to the widget, and a missing callback leaves the button pointer null. EmptyState
 * puts its content in a scroll area, while ErrorState lays it out directly in itself.
 */
#include "shared/widgets/loading_states.h"

#include "core/design/app_colors.h"
#include "platform/ui/scrolling_column.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// The icon on a white disc with a ring in the light primary tint, drawn in the colours of the
// moment so that a new theme colour shows at the next repaint.
class IconDisc : public QWidget {
public:
    IconDisc(ui::Icon icon, QWidget *parent) : QWidget(parent), m_icon(icon)
    {
        setObjectName(QStringLiteral("emptyStateIcon"));
        setFixedSize(kSide + 2 * kShadowRoom, kSide + 2 * kShadowRoom);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The widget is 120 px square and the disc 104, set in by 8 px on every side. A shadow
        // whose blur and offset reach further than those 8 px is cut off at the widget's edge.
        const QRectF disc(kShadowRoom, kShadowRoom, kSide, kSide);
        for (const BoxShadow &shadow : AppShadows::small()) {
            // A soft shadow: a few widening rings of the shadow colour.
            for (int i = int(shadow.blurRadius); i > 0; --i) {
                // Each ellipse carries only a share of the shadow's opacity, and they pile up
                // towards the disc. With a blur of 4, the outermost pixel is covered once and the
                // one beside the disc four times. A blur below 1 skips the loop, so the division
                // never meets zero.
                QColor c = shadow.color;
                c.setAlphaF(c.alphaF() / float(shadow.blurRadius));
                painter.setPen(Qt::NoPen);
                painter.setBrush(c);
                painter.drawEllipse(disc.translated(shadow.offset).adjusted(-i, -i, i, i));
            }
        }
        painter.setBrush(Qt::white);
        painter.setPen(QPen(AppColors::primaryBg, kBorder));
        // A pen is centred on its path, so the path moves in by half the border, 2 px, to keep the
        // whole 4 px ring inside the disc.
        painter.drawEllipse(disc.adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0));
        const QPixmap icon = ui::Icons::pixmap(m_icon, AppColors::primary, kIcon, devicePixelRatioF());
        painter.drawPixmap(QPointF(disc.center().x() - kIcon / 2.0, disc.center().y() - kIcon / 2.0), icon);
    }

private:
    static constexpr int kIcon = 48;
    static constexpr int kBorder = 4;
    // 48 for the icon plus 24 of white and 4 of ring on both sides: 48 + 2 * 28 = 104.
    static constexpr int kSide = kIcon + 2 * (24 + kBorder);
    static constexpr int kShadowRoom = 8;
    ui::Icon m_icon;
};

QLabel *loadingCentredLabel(const QString &objectName, QWidget *parent)
{
    auto *label = ui::textLabel(parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

LoadingIndicator::LoadingIndicator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loadingIndicator"));
    auto *layout = new QVBoxLayout(this);
    m_spinner = new ui::Spinner(this);
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);
}

EmptyState::EmptyState(ui::Icon icon, const QString &title, const QString &message, const QString &actionLabel,
                       std::function<void()> onAction, QWidget *parent)
    : QWidget(parent), m_message(message)
{
    setObjectName(QStringLiteral("emptyState"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const auto [scroll, body, column] = ui::scrollingColumn(this, {32, 32, 32, 32}, 0);
    scroll->setObjectName(QStringLiteral("emptyStateScroll"));
    outer->addWidget(scroll);
    // This stretch and the equal one at the end share the spare height, which centres the content
    // vertically.
    column->addStretch(1);
    column->addWidget(new IconDisc(icon, body), 0, Qt::AlignHCenter);
    column->addSpacing(24);

    m_title = loadingCentredLabel(QStringLiteral("emptyStateTitle"), body);
    m_title->setText(title);
    m_title->setProperty("textStyle", QStringLiteral("titleLarge"));
    m_title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    column->addWidget(m_title);
    column->addSpacing(8);

    auto *text = loadingCentredLabel(QStringLiteral("emptyStateMessage"), body);
    text->setTextFormat(Qt::RichText);
    // The message is escaped because the label reads HTML, so a "<" in it shows as typed. The
    // label's text is therefore markup, which is why message() answers from m_message instead.
    text->setText(QStringLiteral("<div style=\"line-height: 150%; color: #64748B;\">%1</div>")
                      .arg(message.toHtmlEscaped()));
    column->addWidget(text);

    // Tested before onAction is moved into the handler. Calling an empty std::function would
    // throw, so a label without an action gets no button.
    if (!actionLabel.isEmpty() && onAction) {
        column->addSpacing(32);
        m_action = new QPushButton(actionLabel, body);
        m_action->setObjectName(QStringLiteral("emptyStateAction"));
        m_action->setCursor(Qt::PointingHandCursor);
        m_action->setStyleSheet(QStringLiteral("padding: 16px 32px;"));
        connect(m_action, &QPushButton::clicked, this, [onAction = std::move(onAction)] { onAction(); });
        column->addWidget(m_action, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    scroll->setWidget(body);
}

QString EmptyState::title() const { return m_title->text(); }

ErrorState::ErrorState(const QString &message, std::function<void()> onRetry, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("errorState"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    column->addStretch(1);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("errorStateIcon"));
    // Rendered once, at the pixel ratio the widget has during construction, unlike the disc of
    // EmptyState, which asks for its icon at every paint.
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::errorOutline, QColor(0xEF, 0x44, 0x44), 48, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    m_message = loadingCentredLabel(QStringLiteral("errorStateMessage"), this);
    m_message->setText(message);
    // Plain text keeps markup in an error message from being interpreted, and lets message() read
    // the original back from the label.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setProperty("textStyle", QStringLiteral("bodyLarge"));
    column->addWidget(m_message);
    if (onRetry) {
        column->addSpacing(16);
        m_retry = new QPushButton(QStringLiteral("Retry"), this);
        m_retry->setObjectName(QStringLiteral("errorStateRetry"));
        m_retry->setProperty("variant", QStringLiteral("outlined"));
        m_retry->setCursor(Qt::PointingHandCursor);
        m_retry->setIcon(ui::Icons::icon(ui::Icon::refresh, palette().color(QPalette::ButtonText)));
        connect(m_retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] { onRetry(); });
        column->addWidget(m_retry, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

QString ErrorState::message() const { return m_message->text(); }

} // namespace tolvex
