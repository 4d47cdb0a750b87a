/*
 * Shows a start-up page in one of two forms fixed at construction: a spinner with a message, or an
 * error with buttons. The constructor lays out everything from m_options and nothing here switches
 * form afterwards, so another state needs a new screen. m_options stays a member because the retry
 * button reads it when pressed. paintEvent() draws the background, and the labels and buttons are
 * child widgets above it.
 */
#include "core/widgets/splash_screen.h"

#include "core/widgets/pre_app_style.h"
#include "core/design/app_colors.h"
#include "platform/ui/contrast.h"
#include "platform/ui/icons.h"
#include "platform/ui/spinner.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// The white rounded square holding the point-of-sale mark.
class BrandMark : public QWidget {
public:
    explicit BrandMark(QWidget *parent) : QWidget(parent) { setFixedSize(96, 96); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Alpha 51 of 255 is 20% white, so the gradient shows through the square.
        painter.setBrush(QColor(255, 255, 255, 51));
        painter.drawRoundedRect(rect(), 24, 24);
        const QPixmap mark = ui::Icons::pixmap(ui::Icon::pointOfSale, Qt::white, 52, devicePixelRatioF());
        // Works in logical units: (96 - 52) / 2 leaves 22 on each side, while the pixmap itself is
        // made for the display's pixel ratio.
        painter.drawPixmap((width() - 52) / 2, (height() - 52) / 2, mark);
    }
};

} // namespace

// An empty message becomes no message, so the main constructor puts "Loading..." in its place;
// this way in gives the spinner form, not the error one.
SplashScreen::SplashScreen(const QString &message, QWidget *parent)
    : SplashScreen(Options{message.isEmpty() ? std::nullopt : std::optional<QString>(message), false, std::nullopt, {}, {}},
                   parent)
{
}

SplashScreen::SplashScreen(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("splashScreen"));
    // paintEvent() covers the whole rectangle, so a palette fill beneath it would be wasted.
    setAutoFillBackground(false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);

    auto centred = [column](QWidget *widget) { column->addWidget(widget, 0, Qt::AlignHCenter); };

    centred(new BrandMark(this));
    column->addSpacing(24);

    auto *title = preApp::label(QStringLiteral("Tolvex"), 36, QFont::Bold, Qt::white, this);
    title->setObjectName(QStringLiteral("splashTitle"));
    centred(title);
    column->addSpacing(8);

    // The words are white in full: on the green, a translucent white would not read.
    auto *tagline = preApp::label(QStringLiteral("भारत का सबसे आसान बिलिंग ऐप"), 14, QFont::Light, Qt::white, this);
    tagline->setObjectName(QStringLiteral("splashTagline"));
    centred(tagline);
    column->addSpacing(48);

    if (!m_options.isError) {
        auto *spinner = new ui::Spinner(this);
        spinner->setObjectName(QStringLiteral("progressIndicator"));
        spinner->setColor(Qt::white);
        spinner->setDiameter(36);
        centred(spinner);
        column->addSpacing(16);
        // Only a missing message is replaced; one set to an empty text in the options is shown as
        // it is.
        m_shownText = m_options.message.value_or(QStringLiteral("Loading..."));
        auto *message = preApp::label(m_shownText, 14, QFont::Normal, Qt::white, this);
        message->setObjectName(QStringLiteral("splashMessage"));
        centred(message);
    } else {
        auto *icon = new QLabel(this);
        icon->setPixmap(ui::Icons::pixmap(ui::Icon::errorOutline, Qt::white, 48, devicePixelRatioF()));
        icon->setObjectName(QStringLiteral("splashErrorIcon"));
        centred(icon);
        column->addSpacing(16);
        // m_shownText keeps the words of whichever form was built, which is what shownText()
        // answers.
        m_shownText = m_options.errorMessage.value_or(QStringLiteral("Failed to load app"));
        auto *error = preApp::label(m_shownText, 15, QFont::Normal, Qt::white, this);
        error->setObjectName(QStringLiteral("splashError"));
        error->setWordWrap(true);
        column->addWidget(error); // full width: a wrapped label centres its own lines
        for (const Options::Action &action : m_options.actions) {
            column->addSpacing(24);
            auto *button = new QPushButton(action.text, this);
            button->setObjectName(action.objectName);
            preApp::styleButton(button, Qt::white, AppColors::primaryDark);
            // Captures its own copy of the function: the click comes long after the loop's
            // reference has gone out of scope.
            connect(button, &QPushButton::clicked, this, [run = action.run] {
                if (run)
                    run();
            });
            centred(button);
        }
        // Without a retry action there is no button for it at all, and the page offers just the
        // actions above, if there are some.
        if (m_options.onRetry) {
            column->addSpacing(24);
            auto *retry = new QPushButton(ui::Icons::icon(ui::Icon::refresh, AppColors::primaryDark),
                                          QStringLiteral("Retry"), this);
            retry->setObjectName(QStringLiteral("splashRetry"));
            preApp::styleButton(retry, Qt::white, AppColors::primaryDark);
            connect(retry, &QPushButton::clicked, this, [this] {
                if (m_options.onRetry)
                    m_options.onRetry();
            });
            centred(retry);
        }
    }
    // Pairs with the stretch at the top to keep the content in the middle.
    column->addStretch(1);
}

QString SplashScreen::shownText() const { return m_shownText; }

void SplashScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Runs corner to corner and is worked out from rect() at each paint, so it follows a resize.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    // The brand's greens, as deep as the white words on them need.
    gradient.setColorAt(0, ui::readableShade(AppColors::primary, Qt::white));
    gradient.setColorAt(1, ui::readableShade(AppColors::primaryDark, Qt::white));
    painter.fillRect(rect(), gradient);
}

} // namespace tolvex
