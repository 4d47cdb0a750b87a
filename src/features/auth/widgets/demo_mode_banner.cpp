/*
 * Draws the demo strip and runs its two ways out of demo mode. The strip follows the demo-mode
 * provider: each change, and each new parent, leads to refresh(), which sets the visibility. A
 * click on either button starts a coroutine that builds a confirmation, waits for its answer and,
 * only when accepted, runs its storage step and then ends the demo. The banner may be destroyed
 * while such a coroutine waits, so the coroutines work from pointers taken before the first wait.
 */
#include "features/auth/widgets/demo_mode_banner.h"

#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/services/offline_storage_service.h"
#include "features/auth/providers/auth_provider.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_label.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/modal_dialog.h"
#include "shared/widgets/theme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

namespace {

const QColor kDemoBannerAmber(0xF5, 0x9E, 0x0B);
// The strip's words and icons: the amber itself, deep enough to read on the strip.
QColor demoBannerInk() { return readableShade(kDemoBannerAmber, kDemoBannerAmber); }
const QColor kExitRed(0xEF, 0x44, 0x44);
// Room under the strip for its soft shadow.
constexpr int kShadow = 4;

// Makes a button with white text. The given fill first passes through fillForWhite(), so the
// colour drawn can differ from the one passed in; the hover colour is a darker shade of that
// adjusted fill, not of the original.
QPushButton *filledButton(const QString &text, const QColor &fill, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: #FFFFFF; border: none; border-radius: 8px;"
                                         " padding: 10px 20px; font-weight: 600; }"
                                         " QPushButton:hover { background-color: %2; }")
                              .arg(themeColors::fillForWhite(fill).name(), themeColors::fillForWhite(fill).darker(110).name()));
    return button;
}

// What a caller needs to finish a confirmation: buttons are created on `panel`, added to `actions`
// and connected to `dialog`. The pointers own nothing and are not to be used once answerOf() has
// returned, since the dialog is then due for deletion with its contents.
struct Confirmation {
    ui::ModalDialog *dialog;
    QWidget *panel;
    QHBoxLayout *actions;
};

// A confirmation with a title, a paragraph and its buttons at the right, inside the window of
// `context`; Escape and a tap outside reject it.
Confirmation confirmation(const QString &objectName, const QString &title, const QString &text, QWidget *context)
{
    ui::DialogOptions options;
    options.maxWidth = 420;
    auto *dialog = new ui::ModalDialog(context, options);
    dialog->setObjectName(objectName);
    QWidget *panel = dialog->panel();
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto *heading = new QLabel(title, panel);
    // The labels take their names from the dialog's: "demoExitDialog" gives "demoExitDialogTitle"
    // and "demoExitDialogText".
    heading->setObjectName(objectName + QStringLiteral("Title"));
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    column->addWidget(heading);
    auto *body = new QLabel(text, panel);
    body->setObjectName(objectName + QStringLiteral("Text"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    column->addWidget(body);
    auto *actions = new QHBoxLayout();
    actions->setSpacing(8);
    // The stretch comes before any button, so the buttons a caller adds later gather at the right,
    // in the order they were added.
    actions->addStretch(1);
    column->addLayout(actions);
    return {dialog, panel, actions};
}

// Shows the dialog and answers its result; the dialog is deleted once the answer is in.
QCoro::Task<int> answerOf(ui::ModalDialog *opened)
{
    // The dialog can be destroyed while the answer is awaited, for instance together with its
    // window. The QPointer then turns null and the deletion below is skipped.
    QPointer<ui::ModalDialog> dialog(opened);
    dialog->open();
    const int answer = co_await ui::dialogResult(dialog.data());
    if (dialog)
        dialog->deleteLater();
    // The answer was copied out of the dialog, so it stays valid although the dialog is about to
    // go. deleteLater() leaves the deletion to the event loop, because this coroutine may have
    // been resumed from inside one of the dialog's own signals.
    co_return answer;
}

} // namespace

DemoModeBanner::DemoModeBanner(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router)
{
    setObjectName(QStringLiteral("demoModeBanner"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    // The bottom margin is 8 + 4 = 12, because paintEvent() leaves the lowest 4 pixels to the
    // shadow. The content thus has 8 pixels above and below it within the strip itself.
    row->setContentsMargins(16, 8, 8, 8 + kShadow);
    row->setSpacing(10);
    const QColor ink = demoBannerInk();
    auto *flask = new ui::IconLabel(ui::Icon::science, ink, 20, this);
    flask->setObjectName(QStringLiteral("demoModeIcon"));
    flask->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(flask);
    // On two lines where a phone's width leaves it short, never cut.
    auto *text = ui::textLabel(QStringLiteral("Demo Mode - Register to save your data"), this);
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("demoModeText"));
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;").arg(ink.name()));
    row->addWidget(text, 1);

    m_register = new QPushButton(QStringLiteral("Register"), this);
    m_register->setObjectName(QStringLiteral("demoRegisterButton"));
    m_register->setCursor(Qt::PointingHandCursor);
    m_register->setAutoDefault(false);
    // This text stands on the button's white, not on the strip, so its shade is worked out against
    // white and differs in purpose from `ink`.
    m_register->setStyleSheet(QStringLiteral("QPushButton { background-color: #FFFFFF; color: %1; border: none; border-radius: 6px;"
                                             " padding: 5px 14px; font-size: 12px; font-weight: 700; }"
                                             " QPushButton:hover { background-color: #FFF7E6; }")
                                  .arg(readableShade(kDemoBannerAmber, Qt::white).name()));
    row->addWidget(m_register);

    m_close = new ui::IconButton(ui::Icon::close, ink, 18, this);
    m_close->setObjectName(QStringLiteral("demoExitButton"));
    m_close->setPadding(6);
    m_close->setToolTip(QStringLiteral("Exit demo"));
    m_close->setAccessibleName(QStringLiteral("Exit demo"));
    row->addWidget(m_close);

    // The coroutines are static and receive a QPointer, so that a pending one holds no plain
    // pointer to a banner that may be gone when the answer comes.
    connect(m_register, &QPushButton::clicked, this,
            [this] { async::fireAndForget(showRegisterDialog(this), QStringLiteral("Demo register")); });
    connect(m_close, &QAbstractButton::clicked, this,
            [this] { async::fireAndForget(exitDemoMode(this), QStringLiteral("Demo exit")); });
    connect(&scope.get<IsDemoModeProvider>(), &state::ProviderBase::changed, this, &DemoModeBanner::refresh);
    // The signal reports later changes only; this call takes over the state that holds already. It
    // comes after the buttons and the connection are in place.
    refresh();
}

bool DemoModeBanner::event(QEvent *event)
{
    // The base class handles the event first and its result is passed on unchanged. Qt hides a
    // widget when its parent changes, and refresh() leaves a hidden banner without a parent alone,
    // so the visibility has to be applied again once there is a parent.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange)
        refresh();
    return handled;
}

void DemoModeBanner::refresh()
{
    // Stored before the check below, so isShowing() tells whether the demo runs even for a banner
    // without a parent that stays hidden.
    m_showing = m_scope.get<IsDemoModeProvider>().value();
    // Hidden, it takes no space in the shell's column. A banner without a parent is never shown
    // by itself as a window.
    if (parentWidget() || isVisible())
        setVisible(m_showing);
}

void DemoModeBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // With a height of 48 the strip covers 0 to 44 and the shadow 44 to 48. QRectF's bottom() is
    // the exact edge, here 44, so the two meet without a gap or an overlap.
    const QRectF strip(0, 0, width(), height() - kShadow);
    QLinearGradient fill(strip.topLeft(), strip.topRight());
    // Opaque from end to end, so that its words read the same on either theme's page.
    fill.setColorAt(0, kDemoBannerAmber.lighter(104));
    fill.setColorAt(1, kDemoBannerAmber);
    painter.fillRect(strip, fill);
    QLinearGradient shadow(0, strip.bottom(), 0, height());
    QColor soft = kDemoBannerAmber;
    // Both stops keep the amber and differ only in alpha, from 0.3 to 0, so the shadow fades
    // without changing its hue.
    soft.setAlphaF(0.3f);
    shadow.setColorAt(0, soft);
    soft.setAlphaF(0);
    shadow.setColorAt(1, soft);
    painter.fillRect(QRectF(0, strip.bottom(), width(), kShadow), shadow);
}

QCoro::Task<> DemoModeBanner::showRegisterDialog(QPointer<DemoModeBanner> self)
{
    // A QCoro task runs at once up to its first wait, so this still happens within the click,
    // while `self` is set. After the wait `self` may be null and only `scope` is used; the scope
    // itself must outlive the open dialog.
    state::AppScope *scope = &self->m_scope;
    const Confirmation ask = confirmation(QStringLiteral("demoRegisterDialog"), QStringLiteral("Sign Up to Save Data"),
                                          QStringLiteral("Sign in with Google to create your account and keep your data."),
                                          self->window());
    auto *confirm = filledButton(QStringLiteral("Register"), AppColors::primary, QStringLiteral("demoRegisterConfirm"), ask.panel);
    QObject::connect(confirm, &QPushButton::clicked, ask.dialog, &ui::ModalDialog::accept);
    ask.actions->addWidget(confirm);
    // Any other result, such as Escape or a tap outside, ends here with the demo still running and
    // nothing saved.
    if (co_await answerOf(ask.dialog) != ui::ModalDialog::Accepted)
        co_return;
    // Nothing of the demo is carried into an account; the flag only records the choice.
    auto keep = OfflineStorageService::saveSetting(QStringLiteral("keep_demo_data"), docdb::Value(false));
    co_await std::move(keep);
    // The demo ends only after the setting has been written. Unlike exitDemoMode(), no navigation
    // follows here.
    auto exit = scope->get<FirebaseAuthNotifier>().exitDemoMode();
    co_await std::move(exit);
}

QCoro::Task<> DemoModeBanner::exitDemoMode(QPointer<DemoModeBanner> self)
{
    // The banner goes away with the demo; what the steps after the dialog need is taken now.
    state::AppScope *scope = &self->m_scope;
    // The router is used after the last wait, so like the scope it must outlive the banner and the
    // open dialog.
    Navigator *router = &self->m_router;
    const Confirmation ask = confirmation(QStringLiteral("demoExitDialog"), QStringLiteral("Exit Demo Mode?"),
                                          QStringLiteral("This will clear all demo data and return to the login screen."),
                                          self->window());
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), ask.panel);
    cancel->setObjectName(QStringLiteral("demoExitCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    // Cancel gives the same result as Escape or a tap outside, so one check below covers them all.
    QObject::connect(cancel, &QPushButton::clicked, ask.dialog, &ui::ModalDialog::reject);
    ask.actions->addWidget(cancel);
    auto *confirm = filledButton(QStringLiteral("Exit Demo"), kExitRed, QStringLiteral("demoExitConfirm"), ask.panel);
    QObject::connect(confirm, &QPushButton::clicked, ask.dialog, &ui::ModalDialog::accept);
    ask.actions->addWidget(confirm);
    if (co_await answerOf(ask.dialog) != ui::ModalDialog::Accepted)
        co_return;
    // The order matters: the data is cleared while the demo still runs, then the demo is ended,
    // and each step is awaited before the next begins.
    auto clear = OfflineStorageService::clearDemoData();
    co_await std::move(clear);
    auto exit = scope->get<FirebaseAuthNotifier>().exitDemoMode();
    co_await std::move(exit);
    // Goes last, so the login screen is opened when the demo has already ended, and through the
    // local pointer, because the banner may no longer exist.
    router->go(QStringLiteral("/login"));
}

} // namespace tolvex
