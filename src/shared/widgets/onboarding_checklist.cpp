/*
 * Runs a card of three first steps from the `onboarding` map of a profile document. An auth-state
 * change leads to follow, which listens to the document; each snapshot replaces m_onboarding, and
 * showOnboarding then records newly met steps and either hides the card or rebuilds it. setShopHas
 * joins the same path with what the screen knows. Dismissing the card and marking the bill step
 * only write to the profile, and the card changes when the listener reports the new map.
 */
#include "shared/widgets/onboarding_checklist.h"

#include "core/design/app_colors.h"
#include "core/services/error_logging_service.h"
#include "core/services/offline_storage_service.h"
#include "platform/async/async.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/navigator.h"
#include "platform/ui/painted_button.h"
#include "shared/widgets/theme_colors.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvex {

namespace {

const QString kChecklistComponent = QStringLiteral("Onboarding");
const QString kFirstProduct = QStringLiteral("firstProductAdded");
const QString kFirstBill = QStringLiteral("firstBillCreated");
const QString kFirstCustomer = QStringLiteral("firstCustomerAdded");
const QColor kChecklistBlue(0x21, 0x96, 0xF3);
const QColor kChecklistGreen(0x4C, 0xAF, 0x50);
const QColor kChecklistGrey(0x9E, 0x9E, 0x9E);
const QColor kProgressGrey(0xBD, 0xBD, 0xBD);

// The signed-in shop's profile document, or none while nobody is signed in.
std::optional<docdb::DocumentRef> userRef()
{
    auto *scope = state::AppScope::current();
    auto *db = scope ? scope->find<docdb::DocumentDatabase>() : nullptr;
    const QString base = OfflineStorageService::basePath();
    // Without a scope, a database or a base path there is no document, and the callers then do
    // nothing or show nothing.
    if (!db || base.isEmpty())
        return std::nullopt;
    return db->doc(base);
}

// Only the boolean true counts; a text "true" or any other value does not.
bool isDone(const docdb::Map &onboarding, const QString &key)
{
    const docdb::Value value = onboarding.value(key);
    return value.isBool() && value.toBool();
}

// Writes the given fields under `onboarding` of the profile, or nothing while there is no profile.
// A failed write comes out as an exception, which each of the three callers catches.
QCoro::Task<> mergeOnboarding(docdb::Map fields)
{
    // The document is picked before the write suspends, so a change of user during the wait does
    // not redirect it.
    const auto ref = userRef();
    if (!ref)
        co_return;
    docdb::Map data{{QStringLiteral("onboarding"), docdb::Value(std::move(fields))}};
    // The callers pass only the fields they change, so the write has to merge into the profile
    // rather than replace it.
    const docdb::SetOptions merge{.merge = true};
    co_await ref->set(std::move(data), merge);
}

// Steps the shop has done, recorded in the profile. Never throws: a failure is printed (the
// card keeps counting them from what the shop has).
QCoro::Task<> recordOnboardingSteps(docdb::Map steps)
{
    try {
        co_await mergeOnboarding(std::move(steps));
    } catch (const std::exception &error) {
        debugLog::warning(kChecklistComponent, QStringLiteral("recording the steps failed: ") + QString::fromUtf8(error.what()));
    }
}

// One step of the card: a round mark, the text and, while open, a chevron; a click on an open
// step opens its screen.
class ChecklistItem : public ui::PaintedButton {
public:
    ChecklistItem(const QString &text, bool done, QWidget *parent) : ui::PaintedButton(parent), m_done(done)
    {
        // The visible words come from the label below, because paintEvent draws only a background.
        setText(text);
        setProperty("done", done);
        // A done step stays drawn in its colours but takes no press and no focus.
        setAttribute(Qt::WA_TransparentForMouseEvents, done);
        setCursor(done ? Qt::ArrowCursor : Qt::PointingHandCursor);
        setFocusPolicy(done ? Qt::NoFocus : Qt::TabFocus);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 6, 4, 6);
        layout->setSpacing(0);
        auto *mark = new ui::IconLabel(done ? ui::Icon::checkCircle : ui::Icon::circleOutline, done ? kChecklistGreen : kChecklistGrey, 20, this);
        mark->setObjectName(QStringLiteral("onboardingItemMark"));
        layout->addWidget(mark);
        layout->addSpacing(8);
        auto *label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("onboardingItemText"));
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setStrikeOut(done);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                 .arg(themeColors::css(done ? themeColors::readable(this, kChecklistGrey) : themeColors::onSurface(this))));
        layout->addWidget(label, 1);
        if (!done) {
            auto *chevron = new ui::IconLabel(ui::Icon::chevronRight, kChecklistGrey, 18, this);
            chevron->setObjectName(QStringLiteral("onboardingItemChevron"));
            layout->addWidget(chevron);
        }
    }

    bool isDone() const { return m_done; }
    // The button's size comes from the children in its layout, so a longer text or the missing
    // chevron of a done step is accounted for.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Only an open step gets a background, and only while it is hovered, pressed or shows its
        // focus ring.
        if (m_done || !(underMouse() || isDown() || showsFocusRing()))
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A press doubles the tint, from 0.05 to 0.10.
        painter.setBrush(themeColors::withAlpha(themeColors::onSurface(this), isDown() ? 0.10 : 0.05));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    bool m_done;
};

} // namespace

OnboardingChecklist::OnboardingChecklist(QWidget *parent) : OnboardingChecklist(*state::AppScope::current(), parent) {}

OnboardingChecklist::OnboardingChecklist(state::AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("onboardingChecklist"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    // The scope may hold no identity client; the card then reads the profile once at construction
    // through follow and hears of no sign-in changes.
    if (auto *identity = scope.find<identity::IdentityClient>())
        connect(identity, &identity::IdentityClient::authStateChanged, this, &OnboardingChecklist::follow);
    // With nobody signed in, the new path and m_path are both empty and follow returns at once, so
    // the card has to be hidden before it runs.
    showNothing();
    follow();
}

// showNothing leaves an unshown card without a parent alone, so the hiding is made up for here
// once a parent is given.
bool OnboardingChecklist::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // Placed in a layout later, the card still shows nothing until it has something to show.
    if (event->type() == QEvent::ParentChange && !m_showing && parentWidget())
        setVisible(false);
    return handled;
}

void OnboardingChecklist::follow()
{
    // A remembered session reaches the profile only once it is confirmed; the settling is an
    // auth-state change, which brings us back here.
    auto *identity = m_scope.find<identity::IdentityClient>();
    // An identity client that has not settled counts as nobody signed in, even if a base path is
    // already there. Without a client the path alone decides.
    const auto ref = identity && !identity->isSettled() ? std::nullopt : userRef();
    const QString path = ref ? ref->path() : QString();
    // Nothing to do when the same document is already being listened to, or when there was none
    // and still is none. The same path with a listener that is no longer active goes on and
    // attaches a new one.
    if (path == m_path && (m_listener.isActive() || path.isEmpty()))
        return;
    // The old subscription ends before the shop's state is cleared and the next one starts, so
    // m_listener holds one document at a time.
    m_listener.remove();
    m_path = path;
    // Another shop: what the last one had is not this one's (its lists tell the card again).
    m_onboarding.reset();
    m_hasProduct = false;
    m_hasCustomer = false;
    // Until the first snapshot arrives (and with nobody signed in) the card shows nothing.
    showNothing();
    if (!ref)
        return;
    // The callbacks can arrive after the card is destroyed; the QPointer is null by then and they
    // leave the widget alone.
    QPointer<OnboardingChecklist> self(this);
    m_listener = ref->listen(
        [self](const docdb::DocumentSnapshot &snapshot) {
            if (self)
                self->showSnapshot(snapshot);
        },
        [self](const docdb::DocDbError &error) {
            debugLog::warning(kChecklistComponent, QStringLiteral("profile listener failed: ") + QString::fromUtf8(error.what()));
            if (self) {
                // Forgetting the map also keeps a later setShopHas from drawing the card again out
                // of data that is no longer followed.
                self->m_onboarding.reset();
                self->showNothing();
            }
        });
}

void OnboardingChecklist::showSnapshot(const docdb::DocumentSnapshot &snapshot)
{
    // A missing document shows no card, while a document without the `onboarding` map counts as a
    // shop with no step done and does show one.
    if (!snapshot.exists()) {
        m_onboarding.reset();
        showNothing();
        return;
    }
    const docdb::Value value = snapshot.data().value(QStringLiteral("onboarding"));
    // A value of another type is read as an empty map, which leaves the three steps to the flags
    // from setShopHas.
    m_onboarding = value.isMap() ? value.toMap() : docdb::Map();
    showOnboarding();
}

void OnboardingChecklist::setShopHas(bool aProduct, bool aCustomer)
{
    // The screen may report the same facts many times; only a change costs any work.
    if (aProduct == m_hasProduct && aCustomer == m_hasCustomer)
        return;
    m_hasProduct = aProduct;
    m_hasCustomer = aCustomer;
    // Before the first snapshot the flags are just kept, since showOnboarding reads m_onboarding
    // without checking it. The snapshot then finds them already set.
    if (m_onboarding)
        showOnboarding();
}

bool OnboardingChecklist::stepDone(const QString &key) const
{
    // A step is done if either the profile or the shop says so. The bill step has no flag of its
    // own, so only the profile can complete it.
    if (m_onboarding && isDone(*m_onboarding, key))
        return true;
    return (key == kFirstProduct && m_hasProduct) || (key == kFirstCustomer && m_hasCustomer);
}

// Needs m_onboarding to hold a map; both callers make sure of it. Recording comes first and the
// choice between hiding and drawing after it, so a step met just now already counts.
void OnboardingChecklist::showOnboarding()
{
    // A step the shop has done without the profile knowing (its first product imported, its
    // first customer added) is recorded there, once.
    docdb::Map seen;
    for (const QString &key : {kFirstProduct, kFirstCustomer}) {
        // Both conditions hold only when a flag from setShopHas completes a step that the profile
        // does not yet have as true.
        if (stepDone(key) && !isDone(*m_onboarding, key))
            seen.insert(key, true);
    }
    if (!seen.isEmpty()) {
        // The steps go into the local map at once, so the next call finds them done and does not
        // start a second write while the first is under way. This has to come before `seen` is
        // moved from.
        for (const auto &[key, value] : seen)
            m_onboarding->insert(key, value);
        async::fireAndForget(recordOnboardingSteps(std::move(seen)), kChecklistComponent);
    }
    // A dismissed card stays hidden whatever the steps say; otherwise it goes away when all three
    // are done.
    if (isDone(*m_onboarding, QStringLiteral("dismissed")) || (stepDone(kFirstProduct) && stepDone(kFirstBill) && stepDone(kFirstCustomer))) {
        showNothing();
        return;
    }
    rebuildCard();
}

void OnboardingChecklist::showNothing()
{
    if (m_card) {
        // The card lives on until control returns to the event loop, so this can run during a
        // signal from one of its own buttons. Clearing m_card now makes the next rebuildCard start
        // afresh.
        m_card->deleteLater();
        m_card = nullptr;
    }
    // No set of steps gives -1, since the bits range from 0 to 7, so the next card is drawn in any
    // case.
    m_shownSteps = -1;
    m_showing = false;
    m_done = 0;
    if (parentWidget() || isVisible())
        setVisible(false);
}

void OnboardingChecklist::rebuildCard()
{
    // Product is 1, bill 2 and customer 4, so product and customer done give 5. A card already
    // drawn for the same number is kept, which spares a rebuild on snapshots that change other
    // fields.
    const int shownSteps = (stepDone(kFirstProduct) ? 1 : 0) | (stepDone(kFirstBill) ? 2 : 0) | (stepDone(kFirstCustomer) ? 4 : 0);
    if (m_card && shownSteps == m_shownSteps)
        return;
    // Deleted at once rather than later, so the old card has left the layout before the new one is
    // added.
    if (m_card)
        delete m_card;
    m_shownSteps = shownSteps;
    struct Step {
        const char *name;
        QString text;
        QString key;
        QString location;
    };
    // The order here is the order on the card.
    const Step steps[] = {
        {"onboardingItem_product", QStringLiteral("Add your first product"), kFirstProduct, QStringLiteral("/products")},
        {"onboardingItem_bill", QStringLiteral("Create your first bill"), kFirstBill, QStringLiteral("/billing")},
        {"onboardingItem_customer", QStringLiteral("Add your first customer"), kFirstCustomer, QStringLiteral("/khata")},
    };
    // Ends at 2 at the most, because showOnboarding hides the card when all three steps are done;
    // the progress therefore reads from "0/3" to "2/3".
    m_done = 0;
    for (const Step &step : steps)
        m_done += stepDone(step.key) ? 1 : 0;

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("onboardingCard"));
    card->setProperty("card", true);
    card->setAttribute(Qt::WA_StyledBackground);
    AppShadows::cast(card, AppShadows::small(), 12);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setSpacing(0);
    header->addWidget(new ui::IconLabel(ui::Icon::checklist, kChecklistBlue, 20, card));
    header->addSpacing(8);
    auto *title = new QLabel(QStringLiteral("Getting Started"), card);
    title->setObjectName(QStringLiteral("onboardingTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; background: transparent;"));
    header->addWidget(title);
    header->addStretch(1);
    header->addSpacing(8);
    auto *progress = new QLabel(QStringLiteral("%1/3").arg(m_done), card);
    progress->setObjectName(QStringLiteral("onboardingProgress"));
    progress->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; background: transparent;")
                                .arg(themeColors::css(themeColors::readable(card, kProgressGrey))));
    header->addWidget(progress);
    header->addSpacing(8);
    auto *close = new ui::IconButton(ui::Icon::close, themeColors::readable(card, kChecklistGrey), 18, card);
    close->setObjectName(QStringLiteral("onboardingDismiss"));
    close->setPadding(4);
    close->setRadius(12);
    close->setToolTip(QStringLiteral("Dismiss"));
    // The click only starts the write. The card closes when the listener brings back the map with
    // `dismissed` true, so it stays if the write fails.
    connect(close, &QAbstractButton::clicked, this,
            [] { async::fireAndForget(dismissOnboarding(), QStringLiteral("dismissOnboarding")); });
    header->addWidget(close);
    column->addLayout(header);
    column->addSpacing(12);

    for (const Step &step : steps) {
        auto *item = new ChecklistItem(step.text, stepDone(step.key), card);
        item->setObjectName(QLatin1String(step.name));
        // Copied for the click handler, because `steps` is gone by the time anyone clicks.
        const QString location = step.location;
        if (!item->isDone())
            connect(item, &QAbstractButton::clicked, this, [this, location] { open(location); });
        column->addWidget(item);
    }

    // The card is kept only once it is complete, then placed and shown; m_showing is set before
    // setVisible so that the two agree.
    m_card = card;
    layout()->addWidget(card);
    m_showing = true;
    if (parentWidget() || isVisible())
        setVisible(true);
}

void OnboardingChecklist::open(const QString &location)
{
    // In a scope without a navigator the click does nothing.
    if (auto *navigator = m_scope.find<Navigator>())
        navigator->push(location);
}

QCoro::Task<> markOnboardingBillDone()
{
    try {
        // The timestamp is a marker that the server fills in, and each call writes it again, even
        // when the step was already done.
        docdb::Map fields{{kFirstBill, true}, {QStringLiteral("firstBillAt"), docdb::Value::serverTimestamp()}};
        co_await mergeOnboarding(std::move(fields));
    } catch (const std::exception &error) {
        debugLog::warning(kChecklistComponent, QStringLiteral("markFirstBillCreated failed: ") + QString::fromUtf8(error.what()));
        LoggedError logged(error);
        docdb::Map context{{QStringLiteral("context"), QStringLiteral("markOnboardingBillDone")}};
        // C++ allows no co_await inside a catch handler, so the logging is started here and left
        // to finish by itself.
        async::fireAndForget(ErrorLoggingService::logError(std::move(logged), std::move(context), ErrorSeverity::warning),
                             QStringLiteral("markOnboardingBillDone"));
    }
}

// Writes only the `dismissed` flag and touches no widget; a card that follows the same profile
// hides itself through showOnboarding.
QCoro::Task<> dismissOnboarding()
{
    try {
        docdb::Map fields{{QStringLiteral("dismissed"), true}};
        co_await mergeOnboarding(std::move(fields));
    } catch (const std::exception &error) {
        debugLog::warning(kChecklistComponent, QStringLiteral("dismiss failed: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace tolvex
