/*
 * Shows a pending desktop sign-in as a top bar over two stacked pages, a spinner page and a
 * browser page. The constructor builds every widget once, then queues initialise() on the event
 * loop, which records an error and hands over to openOutside(). Three members hold the state:
 * m_isInitializing, m_initError and m_browserOpened. They change nothing on screen by themselves,
 * so a change to them has to be followed by refresh(), which picks the page and shows or hides the
 * bar's browser button.
 */
#include "features/auth/widgets/windows_webview_login.h"

#include "features/auth/services/desktop_sign_in_opener.h"
#include "platform/log/debug_log.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace tolvex {

namespace {

const QString kWebviewComponent = QStringLiteral("WebViewLogin");
const QColor kWebviewMuted{0x64, 0x74, 0x8B};
const QColor kWebviewSuccess{0x22, 0xC5, 0x5E};

// Word wrap lets a long text break over lines instead of forcing the window wider.
QLabel *webviewCentredLabel(const QString &text, QWidget *parent)
{
    auto *label = ui::textLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

WindowsWebViewLogin::WindowsWebViewLogin(QString address, std::optional<QString> linkCode, std::function<void()> onCancel,
                                         QWidget *parent)
    : QWidget(parent), m_address(std::move(address)), m_linkCode(std::move(linkCode)), m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("windowsWebViewLogin"));
    auto *layout = new QVBoxLayout(this);

    auto *bar = new QHBoxLayout;
    auto *cancel = new QToolButton(this);
    cancel->setObjectName(QStringLiteral("cancelSignInButton"));
    cancel->setToolTip(QStringLiteral("Cancel sign in"));
    cancel->setIcon(ui::Icons::icon(ui::Icon::close, kWebviewMuted));
    // The click is only reported to the owner, and the widget stays as it is. The callback may be
    // empty, and calling an empty std::function would throw, hence the test.
    connect(cancel, &QToolButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    auto *title = webviewCentredLabel(QStringLiteral("Sign In"), this);
    title->setObjectName(QStringLiteral("signInTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont = ui::Fonts::scaled(titleFont, 1.2);
    title->setFont(titleFont);
    m_openInBrowser = new QToolButton(this);
    m_openInBrowser->setObjectName(QStringLiteral("openInBrowserButton"));
    m_openInBrowser->setToolTip(QStringLiteral("Open in browser instead"));
    m_openInBrowser->setIcon(ui::Icons::icon(ui::Icon::refresh, kWebviewMuted));
    connect(m_openInBrowser, &QToolButton::clicked, this, [this] { openOutside(); });
    bar->addWidget(cancel);
    // The stretch of 1 gives the title all spare width, which keeps the two buttons at the bar's
    // ends.
    bar->addWidget(title, 1);
    bar->addWidget(m_openInBrowser);
    layout->addLayout(bar);

    m_body = new QStackedWidget(this);
    m_preparing = new QWidget(m_body);
    auto *preparing = new QVBoxLayout(m_preparing);
    preparing->addStretch();
    preparing->addWidget(new ui::Spinner(m_preparing), 0, Qt::AlignHCenter);
    preparing->addWidget(webviewCentredLabel(QStringLiteral("Preparing sign-in..."), m_preparing));
    preparing->addStretch();
    // The panel takes m_body as its parent and reads m_linkCode, so this call has to come after
    // the stack is created.
    m_browserPanel = buildBrowserPanel();
    m_body->addWidget(m_preparing);
    m_body->addWidget(m_browserPanel);
    layout->addWidget(m_body, 1);
    // refresh() uses the button and both pages without null checks, so it can run only from here
    // on. With the initial values it shows the spinner page and the browser button.
    refresh();

    // A zero timer runs initialise() after the constructor has returned, so no browser is launched
    // during construction. The timer is dropped with its context object, and the guarded pointer
    // covers the same case again.
    QPointer<WindowsWebViewLogin> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->initialise();
    });
}

// Runs once, from the constructor. Texts, colours and the link code are therefore fixed for the
// widget's life, and a new code needs a new widget.
QWidget *WindowsWebViewLogin::buildBrowserPanel()
{
    auto *panel = new QWidget(m_body);
    panel->setObjectName(QStringLiteral("browserPanel"));
    auto *column = new QVBoxLayout(panel);
    column->addStretch();
    auto *icon = new QLabel(panel);
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::check, kWebviewSuccess, 56, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *heading = webviewCentredLabel(QStringLiteral("Complete sign-in in your browser"), panel);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont = ui::Fonts::scaled(headingFont, 1.3);
    heading->setFont(headingFont);
    column->addWidget(heading);
    auto *message = webviewCentredLabel(
        QStringLiteral("A sign-in window has been opened.\nComplete the login there — this screen will update automatically."), panel);
    // The muted grey is adapted to the panel first, and name() then writes it as #rrggbb, which a
    // style sheet accepts.
    message->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::readable(panel, kWebviewMuted).name()));
    column->addWidget(message);
    // Without a link code neither the caption nor the code label exists, so a search for
    // linkCodeLabel finds nothing.
    if (m_linkCode) {
        auto *caption = webviewCentredLabel(QStringLiteral("Link Code"), panel);
        caption->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::readable(panel, kWebviewMuted).name()));
        column->addWidget(caption);
        auto *code = webviewCentredLabel(*m_linkCode, panel);
        code->setObjectName(QStringLiteral("linkCodeLabel"));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont codeFont = code->font();
        codeFont.setBold(true);
        codeFont = ui::Fonts::scaled(codeFont, 2.2);
        // Absolute spacing is in pixels, so the gap between characters does not grow with the font
        // scale.
        codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 6);
        code->setFont(codeFont);
        column->addWidget(code);
    }
    auto *waiting = new QHBoxLayout;
    auto *spinner = new ui::Spinner(panel);
    spinner->setDiameter(16);
    spinner->setStrokeWidth(2);
    waiting->addStretch();
    waiting->addWidget(spinner);
    waiting->addWidget(new QLabel(QStringLiteral("Waiting for sign-in to complete..."), panel));
    waiting->addStretch();
    column->addLayout(waiting);
    auto *again = new QPushButton(QStringLiteral("Open Browser Again"), panel);
    again->setObjectName(QStringLiteral("openBrowserAgainButton"));
    connect(again, &QPushButton::clicked, this, [this] {
        m_browserOpened = false;
        openOutside();
    });
    column->addWidget(again, 0, Qt::AlignHCenter);
    column->addStretch();
    return panel;
}

// The throw is unconditional, so the catch block runs each time and is the way the page gets
// opened.
void WindowsWebViewLogin::initialise()
{
    try {
        // This build carries no embedded browser engine: the page opens outside.
        throw std::runtime_error("No embedded browser is available");
    } catch (const std::exception &error) {
        debugLog::warning(kWebviewComponent, QStringLiteral("Embedded browser init failed: ") + QString::fromUtf8(error.what()));
        // Both members are set before openOutside() because the refresh() inside it reads them.
        m_isInitializing = false;
        m_initError = QString::fromUtf8(error.what());
        openOutside();
    }
}

// The flag and the page switch come before the launch, so the browser page shows even when opening
// fails; a failure is only logged. The bar's button, initialise() and the panel's button all come
// through here.
void WindowsWebViewLogin::openOutside()
{
    m_browserOpened = true;
    refresh();
    if (!DesktopSignInOpener::open(QUrl(m_address)))
        debugLog::failure(kWebviewComponent, QStringLiteral("The sign-in page could not be opened"));
}

void WindowsWebViewLogin::refresh()
{
    m_openInBrowser->setVisible(!m_browserOpened && !m_initError);
    // Any one of the three conditions selects the browser page. The spinner page needs all of them
    // false: still initialising, no error and no browser opened.
    m_body->setCurrentWidget(m_initError || m_browserOpened || !m_isInitializing ? m_browserPanel : m_preparing);
}

} // namespace tolvex
