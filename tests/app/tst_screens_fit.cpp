// The shop's screens show their texts whole: at each width the program lays out for (desktop,
// small desktop, tablet, phone), in each language and in the dark theme too, no visible label,
// button, drop-down or field of a screen cuts its text, nothing lies over a text, every text
// reads against its background (4.5:1, icon buttons 3:1), and the products' names show whole
// where they are chosen; the settings page, where dark mode is chosen, shows in it at once.
// The screens are walked in demo mode, so that every list has rows: products with names of 30 to
// 40 characters, customers who owe (one with ten entries in the ledger), bills of
// several kinds. The point of sale is seen empty and again in the middle of a sale on credit.
// In English, in both themes and at every width, the walk also opens the products' CSV import
// (its result and its progress) and export, the bills' export, and a new shop's support ticket
// with its chat.
// The operators' console is walked at its own widths, over shops whose names hold a right-to-left
// override and an "&".

#include "app.h"
#include "core/theme/app_theme.h"
#include "core/services/offline_storage_service.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/billing/widgets/bill_record_views.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_web_widgets.h"
#include "features/billing/widgets/payment_modal.h"
#include "core/services/csv_service.h"
#include "features/products/widgets/csv_import_dialogs.h"
#include "features/khata/providers/khata_provider.h"
#include "features/products/providers/products_provider.h"
#include "features/products/services/products_service.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "features/support/models/support_ticket.h"
#include "models/theme_settings_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/app_text_field.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"

#include "features/auth/session_fixture.h"
#include "support/hostile_text.h"
#include "support/account_fixture.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/text_fit.h"
#include "support/waits.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace tolvex;

namespace screensFit {

// Products whose names tell them apart only at their end, as a shop's catalogue has them.
const char *const kLongNames[] = {"Haldiram Aloo Bhujia Namkeen Green 100g", "Haldiram Aloo Bhujia Namkeen Green 200g",
                                  "Aashirvaad Select Sharbati Atta 5kg",     "Aashirvaad Select Sharbati Atta 10kg",
                                  "Amul Butter Pasteurised Salted 100g",     "Amul Butter Pasteurised Salted 500g",
                                  "Fortune Sunlite Refined Oil Pouch 1L",    "Britannia Good Day Cashew Cookies 600g"};
// The demo's first customer, given a history of ten entries.
const QString kCustomerId = QStringLiteral("demo_cust_1");
const QString kCustomerName = QStringLiteral("Demo Customer 1");

// The grids where a product is chosen by its name, and the cart lines where it is counted.
const QStringList kNamedViews{QStringLiteral("posProductGrid"), QStringLiteral("billingProductGrid"), QStringLiteral("cartLines"),
                              QStringLiteral("billingCartLines")};

void addLongNamedProducts(state::AppScope &scope)
{
    const ProductsService products = productsServiceProvider(scope).value();
    int number = 0;
    for (const char *name : kLongNames) {
        async::runSync(products.addProduct(ProductModel({.name = QString::fromUtf8(name), .price = Money::fromRupees(40 + 15 * ++number),
                                                         .stock = 20 + number, .unit = ProductUnit::pack})));
    }
}

// A catalogue file as a shop brings it: long names, a row without a name (skipped), and prices
// that do not read as one (refused, each with its line in the result), one of them a long run of
// characters without a space.
bool writeImportFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("name,price,purchasePrice,stock,unit,barcode,lowStockAlert\n"
               "Patanjali Dant Kanti Natural Toothpaste 200g,99,80,10,pcs,8904109450396,3\n"
               "Parle-G Gold Glucose Biscuits Family Pack 1kg,120,100,5,pcs,,\n"
               ",45,40,3,pcs,,\n"
               "Tata Salt Lite Low Sodium Iodised 1kg,abc,,4,pcs,,\n"
               "MDH Kitchen King Masala 500g,Rs.1-20-000.00-per-dozen-inclusive-of-all-taxes,,1,kg,,\n");
    return file.error() == QFileDevice::NoError;
}

// Ten entries in a customer's ledger, credit and payments by turns.
void addLedgerHistory(state::AppScope &scope)
{
    const KhataService khata = khataServiceProvider(scope).value();
    const QString &id = kCustomerId;
    for (int entry = 0; entry < 10; ++entry) {
        if (entry % 3 == 2)
            async::runSync(khata.recordPayment(id, std::nullopt, QStringLiteral("cash"), Money::fromRupees(3)));
        else
            async::runSync(khata.giveCredit(id, std::nullopt, Money::fromRupees(2 + entry)));
    }
}

// A sixth customer, so that the khata's list scrolls and its cards lose a scroll bar's width.
void addSixthCustomer(state::AppScope &scope)
{
    async::runSync(khataServiceProvider(scope).value().addCustomer(
        CustomerModel({.name = QStringLiteral("Sunita Agarwal"), .phone = QStringLiteral("9876543215"), .balance = Money::fromRupees(45)})));
}

// A shop whose name runs long, as some do, with a word that no line breaks.
const QString kLongShopName = QStringLiteral("Sri Venkateswara Kirana & Super-Market-Wholesale-Retail Stores");

// A reply from the support desk to the shop's ticket, with the name a desk member signs with.
void addDeskReply(test::SessionFixture &fx, const QString &ticketId, const QString &text)
{
    const QString ticket = QStringLiteral("support_tickets/") + ticketId;
    async::runSync(fx.server().set(ticket + QStringLiteral("/messages/") + QUuid::createUuid().toString(QUuid::Id128),
                                   docdb::Map{{QStringLiteral("senderId"), QStringLiteral("admin")},
                                              {QStringLiteral("senderName"), QStringLiteral("Meenakshisundaram Venkataraghavan (Tolvex Support)")},
                                              {QStringLiteral("senderRole"), QStringLiteral("admin")},
                                              {QStringLiteral("text"), text},
                                              {QStringLiteral("type"), QStringLiteral("text")},
                                              {QStringLiteral("createdAt"), Clock::now()}},
                                   false));
    fx.serverUpdate(ticket, docdb::Map{{QStringLiteral("lastMessage"), text}, {QStringLiteral("lastSenderRole"), QStringLiteral("admin")},
                                       {QStringLiteral("updatedAt"), Clock::now()}, {QStringLiteral("unreadStore"), std::int64_t(1)}});
}

// The console's shops: one whose name begins with a right-to-left override it never closes, one
// with an "&" that a button would take for a keyboard mark; each has written to the desk.
const QString kAmpersandName = QStringLiteral("Ravi & Sons General Store");
const QString kPassword = QStringLiteral("correct horse 42");

QStringList addConsoleShops(test::AccountFixture &fx)
{
    QStringList ids;
    int number = 0;
    for (const QString &name : {test::hostile::overriddenName(), kAmpersandName}) {
        ++number;
        const QString email = QStringLiteral("shop%1@shop.test").arg(number);
        const QString id = fx.createAccount(email, kPassword, QStringLiteral("Owner %1").arg(number));
        async::runSync(fx.identity().signInWithEmailAndPassword(email, kPassword));
        test::signInForRules(fx.database(), id, email);
        async::runSync(fx.database().doc(QStringLiteral("users/") + id).set(test::registeredProfile(docdb::Map{
            {QStringLiteral("email"), email},
            {QStringLiteral("shopName"), name},
            {QStringLiteral("ownerName"), QStringLiteral("Owner %1").arg(number)},
            {QStringLiteral("phone"), QStringLiteral("984500000%1").arg(number)},
            {QStringLiteral("activity"), docdb::Map{{QStringLiteral("lastActiveAt"), Clock::now()},
                                                   {QStringLiteral("platform"), QStringLiteral("linux")},
                                                   {QStringLiteral("appVersion"), QStringLiteral("1.2.0")}}}})));
        const SupportTicket ticket({.id = QStringLiteral("ticket-") + id, .storeId = id, .storeName = name, .storeEmail = email,
                                    .subject = QStringLiteral("Printer not printing"), .tags = {QStringLiteral("printing")},
                                    .lastMessage = QStringLiteral("It shows a red light"), .unreadAdmin = 1});
        async::runSync(fx.database().doc(QStringLiteral("support_tickets/") + ticket.id()).set(ticket.toMap()));
        async::runSync(fx.database().waitForPendingWrites());
        async::runSync(fx.identity().signOut());
        ids << id;
    }
    return ids;
}

// Texts that a shop's name turns around (it is set into a line without an isolate of its own),
// and texts that lost the name's "&". A list's painted texts come as runs of one direction, the
// marks taken out: the name's run holds only the name when it is isolated.
QStringList turnedOrMarked(const QStringList &texts)
{
    const QString overridden = test::hostile::overriddenName();
    const QString letters = QString(overridden).remove(QChar(0x202E));
    const QString isolated = QChar(0x2068) + overridden + QChar(0x2069);
    static const QRegularExpression marks(QStringLiteral("[\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    QStringList faults;
    for (const QString &text : texts) {
        const QString plain = QString(text).remove(marks).trimmed();
        if (plain.contains(letters) && plain != letters && !text.contains(isolated))
            faults << QStringLiteral("\"") + text + QStringLiteral("\" turns around after the shop's name");
        if (text.contains(QStringLiteral("Ravi")) && text.contains(QStringLiteral("Sons")) && !text.contains(kAmpersandName.left(10)))
            faults << QStringLiteral("\"") + text + QStringLiteral("\" lost the shop's \"&\"");
    }
    return faults;
}

// Waits until no spinner of the window turns: the lists fill from the database after a page
// shows. False when one still turns after the wait.
bool waitUntilLoaded(QWidget *window)
{
    return QTest::qWaitFor(
        [&] {
            // The import's progress turns its spinner for as long as it shows.
            const auto spinners = window->findChildren<ui::Spinner *>();
            return std::none_of(spinners.begin(), spinners.end(), [](const QWidget *spinner) {
                const QWidget *progress = spinner;
                while (progress && !qobject_cast<const ImportProgressDialog *>(progress))
                    progress = progress->parentWidget();
                return spinner->isVisible() && !progress;
            });
        },
        test::kWaitMs);
}

// What a screen of the window shows amiss once its lists have filled: texts cut, covered,
// shortened or unreadable against their background, and products' names not shown whole.
QStringList faultsOn(QWidget *window)
{
    QStringList cut;
    if (!waitUntilLoaded(window))
        cut << QStringLiteral("still loading");
    // A sheet closed a step before slides away while the window's loop runs: until it is gone it
    // lies over the page (in the screenshot too) and hides the page's texts from the checks.
    const auto sheetLeaving = [window] {
        const auto sheets = window->findChildren<ui::BottomSheet *>();
        return std::any_of(sheets.begin(), sheets.end(), [](const ui::BottomSheet *sheet) { return sheet->isVisible() && sheet->isDismissing(); });
    };
    if (!QTest::qWaitFor([&] { return !sheetLeaving(); }, test::kWaitMs))
        cut << QStringLiteral("a closed sheet stays over the page");
    QStringList shown;
    QTest::qWaitFor([&] { return (shown = test::cutTexts(window) + test::cutItemTexts(window) + test::coveredTexts(window)).isEmpty(); },
                    test::kWaitMs);
    cut += shown + test::namesNotWhole(window, kNamedViews) + test::shortenedTexts(window);
    cut += test::lowContrastTexts(window);
    return cut;
}

// What one step of a walk finds on the window, each fault named after the step, with the
// screenshot kept as `fit-<language>-<width>[-dark]-<step>`; a page that holds the window wider
// than it was made is cut at the screen's edge.
QStringList stepFaults(QWidget *window, const QString &step, const QString &language, int width, bool dark)
{
    QStringList faults;
    for (const QString &entry : faultsOn(window))
        faults << step + QStringLiteral(": ") + entry;
    test::saveScreenshot(window, QStringLiteral("fit-%1-%2%3-%4").arg(language, QString::number(width), dark ? QStringLiteral("-dark") : QString(),
                                                                      QString(step).mid(1).replace(QLatin1Char('/'), QLatin1Char('-'))));
    if (window->width() != width)
        faults << step + QStringLiteral(": the window is held %1 pixels wide").arg(window->width());
    return faults;
}

// The dialog or sheet open over the window, nullptr when none is (a sheet on its way out counts
// as gone).
QWidget *openOverlay(QWidget *window)
{
    for (auto *dialog : window->findChildren<ui::ModalDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    for (auto *sheet : window->findChildren<ui::BottomSheet *>()) {
        if (sheet->isVisible() && !sheet->isDismissing())
            return sheet;
    }
    return nullptr;
}

void closeOverlay(QWidget *over)
{
    if (auto *dialog = qobject_cast<ui::ModalDialog *>(over))
        dialog->reject();
    else if (auto *sheet = qobject_cast<ui::BottomSheet *>(over))
        sheet->dismiss();
}

// The page of that kind that shows: the one the walk left before may wait beside it, hidden.
template<typename Page>
Page *shownOne(QWidget *window)
{
    for (Page *page : window->findChildren<Page *>()) {
        if (page->isVisible())
            return page;
    }
    return nullptr;
}

// The first of the views that shows on the screen (a layout builds only those it uses).
QListView *shownView(std::initializer_list<QListView *> views)
{
    for (QListView *view : views) {
        if (view && view->isVisible() && !view->visibleRegion().isEmpty())
            return view;
    }
    return nullptr;
}

// Clicks the first button of those names that shows, once one does (a page just opened lays
// itself out first): the wide and the narrow layouts name theirs apart, and a layout put aside
// may keep its own, squeezed to nothing.
void clickVisible(QWidget *window, std::initializer_list<const char *> names)
{
    QAbstractButton *shown = nullptr;
    QTest::qWaitFor(
        [&] {
            for (const char *name : names) {
                for (auto *button : window->findChildren<QAbstractButton *>(QLatin1String(name))) {
                    if (button->isVisible() && !button->visibleRegion().isEmpty())
                        shown = button;
                }
            }
            return shown != nullptr;
        },
        test::kWaitMs);
    QVERIFY2(shown, qPrintable(QStringLiteral("no %1 shows").arg(QLatin1String(*names.begin()))));
    QTest::mouseClick(shown, Qt::LeftButton);
}

// Scrolls the page to the first shown widget of that name, as a user scrolls down to a row below
// the fold; null when none shows.
QWidget *scrolledTo(QWidget *window, const char *name)
{
    QWidget *found = nullptr;
    QTest::qWaitFor(
        [&] {
            for (auto *candidate : window->findChildren<QWidget *>(QLatin1String(name))) {
                if (candidate->isVisible())
                    found = candidate;
            }
            return found != nullptr;
        },
        test::kWaitMs);
    if (!found)
        return nullptr;
    for (QWidget *up = found->parentWidget(); up; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
            scroll->ensureWidgetVisible(found);
            break;
        }
    }
    QTest::qWaitFor([found] { return found->visibleRegion().boundingRect() == found->rect(); }, test::kWaitMs);
    return found;
}

void clickScrolledTo(QWidget *window, const char *name)
{
    QWidget *button = scrolledTo(window, name);
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->visibleRegion().boundingRect().center());
}

} // namespace screensFit

class TestScreensFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screensShowTheirTextsWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        for (bool dark : {false, true}) {
            for (const char *language : {"en", "hi", "te"}) {
                for (int width : {1366, 1280, 800, 400})
                    QTest::addRow("%s-%d%s", language, width, dark ? "-dark" : "") << QString::fromLatin1(language) << width << dark;
            }
        }
    }
    void screensShowTheirTextsWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(bool, dark);
        test::SessionFixture fx;
        async::runSync(OfflineStorageService::initialize());
        QVERIFY(fx.settle());
        fx.run(fx.session().startDemoMode());
        settingsProvider(fx.scope()).notifier().setLanguage(language);
        screensFit::addLongNamedProducts(fx.scope());
        screensFit::addLedgerHistory(fx.scope());
        screensFit::addSixthCustomer(fx.scope());
        TolvexApp app(fx.scope());
        app.resize(width, width > 800 ? 768 : 860);
        app.show();
        QTRY_COMPARE(app.router().location(), QStringLiteral("/billing"));

        const QStringList locations{QStringLiteral("/billing"), QStringLiteral("/khata"), QStringLiteral("/products"),
                                    QStringLiteral("/bills"), QStringLiteral("/dashboard"), QStringLiteral("/settings/general"),
                                    QStringLiteral("/settings/billing"), QStringLiteral("/settings/account"),
                                    QStringLiteral("/settings/hardware"), QStringLiteral("/settings/theme"),
                                    QStringLiteral("/notifications"), QStringLiteral("/support")};
        QStringList failures;
        const auto check = [&](const QString &step) {
            // The lists fill from the database after the page shows, and a field that just
            // appeared is placed at the layout's next turn: wait for a whole layout, and report
            // what is still cut or covered when it never comes.
            failures << screensFit::stepFaults(&app, step, language, width, dark);
            // What every sale needs stays in view, never below a scroll, and so do the bills'
            // filters and the settings' tabs, never behind a sideways scroll.
            for (const char *name : {"checkoutButton", "billsPaymentFilter", "billsTypeFilter", "settingsChip_general", "settingsChip_account",
                                     "settingsChip_hardware", "settingsChip_billing"}) {
                for (auto *needed : app.findChildren<QWidget *>(QLatin1String(name))) {
                    if (needed->isVisible() && needed->visibleRegion().boundingRect() != needed->rect())
                        failures << step + QStringLiteral(": ") + QLatin1String(name) + QStringLiteral(" is partly hidden");
                }
            }
        };
        // A dialog or sheet that `open` opens over the page, seen open and at rest, then closed.
        const auto checkOpened = [&](const QString &step, const std::function<void()> &open) {
            open();
            QWidget *over = nullptr;
            QTRY_VERIFY((over = screensFit::openOverlay(&app)));
            QVERIFY(test::waitForAnimations(over));
            const QPointer<QWidget> shown(over);
            check(step);
            if (!shown)
                failures << step + QStringLiteral(": it closed by itself while it was seen");
            else
                screensFit::closeOverlay(shown);
            QTRY_VERIFY(!screensFit::openOverlay(&app));
        };
        if (dark) {
            // Dark mode is chosen where the shop owner chooses it, on the settings page, which
            // shows in it at once.
            app.router().go(QStringLiteral("/settings/general"));
            QTRY_COMPARE(app.router().location(), QStringLiteral("/settings/general"));
            themeSettingsProvider(fx.scope()).notifier().setDarkMode(true);
            QTRY_VERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
            check(QStringLiteral("/settings/general/dark"));
        }
        for (const QString &location : locations) {
            app.router().go(location);
            QTRY_COMPARE(app.router().location(), location);
            check(location);
            if (location != QStringLiteral("/khata"))
                continue;
            // The customer with the ten entries: beside the list, or a page of its own on a phone.
            auto *list = app.findChild<QAbstractItemView *>(QStringLiteral("khataCustomerList"));
            QVERIFY(list);
            QModelIndex customer;
            QTRY_VERIFY([&] {
                for (int row = 0; row < list->model()->rowCount(); ++row) {
                    if (list->model()->index(row, 0).data().toString() == screensFit::kCustomerName)
                        customer = list->model()->index(row, 0);
                }
                return customer.isValid();
            }());
            list->scrollTo(customer);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(customer).center());
            const auto opened = [&] {
                if (auto *name = app.findChild<QWidget *>(QStringLiteral("panelName")); name && name->isVisible())
                    return true;
                // The page of its own, loaded and at rest after its slide in.
                QWidget *page = app.router().currentPage();
                auto *phone = page ? page->findChild<QWidget *>(QStringLiteral("detailPhone")) : nullptr;
                return app.router().location().startsWith(QStringLiteral("/customer/")) && phone && phone->isVisible()
                       && page->mapTo(&app, QPoint(0, 0)).x() == 0;
            };
            QTRY_VERIFY(opened());
            check(QStringLiteral("/khata/customer"));
            // The customer's two sheets: credit given and a payment taken.
            checkOpened(QStringLiteral("/khata/customer/credit"), [&] { screensFit::clickVisible(&app, {"panelGiveUdhaarButton", "detailUdhaarButton"}); });
            checkOpened(QStringLiteral("/khata/customer/payment"), [&] { screensFit::clickVisible(&app, {"panelReceivePayButton", "detailPayButton"}); });
        }

        // What the pages open over themselves, each seen open and at rest, then closed: the
        // expense and a bill's details over the bills, the new product's sheet over the products.
        const auto checkOver = [&](const QString &location, const QString &step, const std::function<void()> &open) {
            if (app.router().location() != location)
                app.router().go(location);
            QTRY_COMPARE(app.router().location(), location);
            QVERIFY(screensFit::waitUntilLoaded(&app));
            QVERIFY(test::waitForAnimations(&app));
            checkOpened(step, open);
        };
        checkOver(QStringLiteral("/bills"), QStringLiteral("/bills/expense"), [&] { screensFit::clickVisible(&app, {"billsAddExpense", "billsPhoneExpenseChip"}); });
        checkOver(QStringLiteral("/bills"), QStringLiteral("/bills/bill"), [&] {
            // The first bill: a tap on its card, or its table row's eye.
            auto *bills = screensFit::shownOne<BillsHistoryScreen>(&app);
            QVERIFY(bills);
            QListView *shown = nullptr;
            QTRY_VERIFY(bills->pageModel()->rowCount() > 0 && (shown = screensFit::shownView({bills->cardList(), bills->tableList()})));
            const QModelIndex first = bills->pageModel()->index(0);
            if (shown == bills->cardList()) {
                QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, shown->visualRect(first).center());
                return;
            }
            for (const auto &[kind, button] : bills->tableDelegate()->actionButtons(shown->visualRect(first), bills->pageModel()->row(0).bill.has_value())) {
                if (kind == BillRecordAction::view)
                    QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, button.center());
            }
        });
        checkOver(QStringLiteral("/products"), QStringLiteral("/products/add"), [&] { screensFit::clickVisible(&app, {"productsAdd"}); });
        checkOver(QStringLiteral("/khata"), QStringLiteral("/khata/add"), [&] { screensFit::clickVisible(&app, {"addCustomerButton"}); });

        // A sale on credit: items in the cart, a customer who owes chosen and the amount that goes
        // on the khata shown, in the desktop's cart panel or the payment sheet of a tablet or phone.
        app.router().go(QStringLiteral("/billing"));
        QTRY_COMPARE(app.router().location(), QStringLiteral("/billing"));
        auto &products = productsProvider(fx.scope());
        QTRY_VERIFY(products.value().hasData() && products.value().value().size() >= 3);
        // The long names, which a cart line must show whole too.
        int inCart = 0;
        for (const ProductModel &product : products.value().value()) {
            if (product.name().size() >= 30 && inCart++ < 3)
                cartProvider(fx.scope()).addProduct(product);
        }
        QCOMPARE(inCart, int(std::size(screensFit::kLongNames)));
        auto &customers = customersProvider(fx.scope());
        QTRY_VERIFY(customers.value().hasData() && !customers.value().value().empty());
        if (width >= 1024) {
            auto *pos = screensFit::shownOne<PosWebScreen>(&app);
            QVERIFY(pos);
            QTest::mouseClick(pos->findChild<QWidget *>(QStringLiteral("paymentTile_udhar")), Qt::LeftButton);
            pos->cartSection()->selectCustomer(customers.value().value().front());
        } else {
            screensFit::shownOne<BillingScreen>(&app)->showPaymentModal();
            QTRY_VERIFY(app.findChild<PaymentModal *>() && app.findChild<PaymentModal *>()->isVisible());
            QVERIFY(test::waitForAnimations(app.findChild<PaymentModal *>()));
            QTest::mouseClick(app.findChild<QWidget *>(QStringLiteral("paymentMethod_udhar")), Qt::LeftButton);
            auto *box = app.findChild<QComboBox *>(QStringLiteral("paymentCustomerBox"));
            QTRY_VERIFY(box->count() > 1);
            box->setCurrentIndex(1);
            Q_EMIT box->activated(1);
        }
        auto *amount = app.findChild<QLineEdit *>(QStringLiteral("udharField"));
        QTRY_VERIFY(amount && amount->isVisible() && !amount->text().isEmpty());
        check(QStringLiteral("/billing/credit"));
        // A cashier sees the sale's lines beside its payment: at a small desktop, three whole
        // lines of two-line names with a customer and the credit amount shown.
        if (width >= 1024) {
            auto *lines = screensFit::shownOne<PosWebScreen>(&app)->findChild<QListView *>(QStringLiteral("cartLines"));
            int whole = 0;
            for (int row = 0; row < lines->model()->rowCount(); ++row)
                whole += lines->viewport()->rect().contains(lines->visualRect(lines->model()->index(row, 0))) ? 1 : 0;
            if (whole < 3)
                failures << QStringLiteral("/billing/credit: %1 whole cart lines in view").arg(whole);
        }
        // The sale completed: the bill-complete dialog, with the bill's number and total.
        screensFit::clickVisible(&app, {"checkoutButton", "completeBillButton"});
        QTRY_VERIFY(app.findChild<BillCompleteDialog *>() && app.findChild<BillCompleteDialog *>()->isVisible());
        QVERIFY(test::waitForAnimations(app.findChild<BillCompleteDialog *>()));
        check(QStringLiteral("/billing/complete"));
        screensFit::clickVisible(&app, {"billCompleteNewBill"});
        QTRY_VERIFY(!app.findChild<BillCompleteDialog *>());

        // A product's own page, where a low-stock notice leads.
        QString productPage;
        for (const ProductModel &product : products.value().value()) {
            if (product.name() == QString::fromUtf8(screensFit::kLongNames[0]))
                productPage = QStringLiteral("/product/") + product.id();
        }
        app.router().go(productPage);
        QTRY_COMPARE(app.router().location(), productPage);
        check(QStringLiteral("/product"));

        // The products' CSV import and export and the bills' export, opened through their
        // buttons; their texts are the same in every language, so one language walks them.
        if (language == QLatin1String("en")) {
            QTemporaryDir files;
            QVERIFY(files.isValid());
            const QString importFile = files.filePath(QStringLiteral("catalogue.csv"));
            QVERIFY(screensFit::writeImportFile(importFile));
            ProductCsvService::setOpenPicker([importFile] { return std::optional<QString>(importFile); });
            ProductCsvService::setSavePicker([&files](const QString &name) { return std::optional<QString>(files.filePath(name)); });
            // An import with rows added, skipped and refused: the result with its error lines.
            checkOver(QStringLiteral("/products"), QStringLiteral("/products/import"), [&] { screensFit::clickVisible(&app, {"productsImport"}); });
            // The upload's progress, which a file of a few rows passes too fast to see: shown as
            // the import shows it, part-way through a large file with rows skipped.
            auto *productsPage = app.router().currentPage();
            QPointer<ImportProgressDialog> progress = new ImportProgressDialog(1200, 3, productsPage);
            progress->setDone(450);
            progress->open();
            QVERIFY(test::waitForAnimations(progress));
            check(QStringLiteral("/products/import-progress"));
            progress->accept();
            QTRY_VERIFY(!screensFit::openOverlay(&app));
            // The export's outcome, said in a snack bar, checked while it shows.
            screensFit::clickVisible(&app, {"productsExport"});
            ui::SnackBarHost *snacks = ui::SnackBarHost::of(&app);
            QTRY_VERIFY(snacks->current() && snacks->current()->isVisible());
            QPointer<ui::SnackBar> exported = snacks->current();
            QVERIFY(test::waitForAnimations(exported));
            check(QStringLiteral("/products/export"));
            if (!exported || !exported->isVisible())
                failures << QStringLiteral("/products/export: the snack bar went before it was seen whole");
            checkOver(QStringLiteral("/bills"), QStringLiteral("/bills/export"),
                      [&] { screensFit::clickVisible(&app, {"billsExportCsv", "billsExport", "billsPhoneExportChip"}); });

            // The other questions and sheets that the shop's pages open: a product's stock
            // adjustment and deletion, the demo's exit, the sync details, the profile sheet of a
            // phone, the settings' About and account deletion.
            checkOver(productPage, QStringLiteral("/product/adjust"), [&] { screensFit::clickVisible(&app, {"productAdjustStock"}); });
            checkOver(productPage, QStringLiteral("/product/delete"), [&] {
                auto *menu = app.findChild<QMenu *>(QStringLiteral("productDetailMenuList"));
                QVERIFY(menu && menu->actions().size() == 2);
                menu->actions().back()->trigger();
            });
            checkOver(QStringLiteral("/billing"), QStringLiteral("/billing/demo-exit"), [&] { screensFit::clickVisible(&app, {"demoExitButton"}); });
            checkOver(QStringLiteral("/billing"), QStringLiteral("/billing/sync"), [&] { screensFit::clickVisible(&app, {"globalSyncIndicator"}); });
            if (width < 600) // the phone's app bar holds the profile photo
                checkOver(QStringLiteral("/billing"), QStringLiteral("/billing/profile"), [&] { screensFit::clickVisible(&app, {"profileButton"}); });
            checkOver(QStringLiteral("/settings/general"), QStringLiteral("/settings/general/about"),
                      [&] { screensFit::clickScrolledTo(&app, "aboutRow"); });
            checkOver(QStringLiteral("/settings/account"), QStringLiteral("/settings/account/delete"),
                      [&] { screensFit::clickScrolledTo(&app, "deleteAccountRow"); });
            // The account's verification badges, further down its page.
            QVERIFY(screensFit::scrolledTo(&app, "emailVerifiedBadge"));
            check(QStringLiteral("/settings/account/verification"));
        }
        for (const QString &failure : failures)
            qWarning("%s", qPrintable(failure));
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, each in a warning above").arg(failures.size())));
    }

    // The screens before the shop: the sign-in, the registration (its e-mail form open), the
    // console's sign-in and the set-up a new account is taken to, at the shop's widths, in each
    // language and both themes.
    void signedOutScreensShowTheirTextsWhole_data() { screensShowTheirTextsWhole_data(); }
    void signedOutScreensShowTheirTextsWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(bool, dark);
        test::SessionFixture fx;
        QVERIFY(fx.settle());
        fx.accounts().createAccount(test::kEmail, test::kPassword);
        settingsProvider(fx.scope()).notifier().setLanguage(language);
        TolvexApp app(fx.scope());
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), dark ? Brightness::dark : Brightness::light));
        app.resize(width, width > 800 ? 768 : 860);
        app.show();
        QTRY_COMPARE(app.router().location(), QStringLiteral("/login"));

        QStringList failures;
        const auto check = [&](const QString &step) {
            QVERIFY(test::waitForAnimations(&app));
            failures << screensFit::stepFaults(&app, step, language, width, dark);
        };
        for (const QString &location : {QStringLiteral("/register"), QStringLiteral("/super-admin/login"), QStringLiteral("/login")}) {
            app.router().go(location);
            QTRY_COMPARE(app.router().location(), location);
            check(location);
            if (location == QStringLiteral("/register")) {
                screensFit::clickVisible(&app, {"emailButton"});
                QTRY_VERIFY(app.findChild<QWidget *>(QStringLiteral("verifyEmailButton"))->isVisible());
                check(QStringLiteral("/register/email"));
            }
        }
        // An account without a shop signs in and is taken to the set-up.
        for (const auto &[field, text] : {std::pair{"emailField", test::kEmail}, std::pair{"passwordField", test::kPassword}}) {
            auto *edit = app.router().currentPage()->findChild<AppTextField *>(QLatin1String(field));
            QVERIFY(edit);
            edit->lineEdit()->setText(text);
        }
        screensFit::clickVisible(&app, {"signInButton"});
        QTRY_COMPARE(app.router().location(), QStringLiteral("/shop-setup"));
        check(QStringLiteral("/shop-setup"));
        // Its form scrolled down to the button that saves it.
        auto *getStarted = app.findChild<QWidget *>(QStringLiteral("getStartedButton"));
        QVERIFY(getStarted);
        app.router().currentPage()->findChild<QScrollArea *>(QStringLiteral("authFormScroll"))->ensureWidgetVisible(getStarted);
        QTRY_COMPARE(getStarted->visibleRegion().boundingRect(), getStarted->rect());
        check(QStringLiteral("/shop-setup/end"));

        // The new shop asks for help: the new ticket's form, the ticket's chat with messages
        // from both sides (long names, a long word), the tickets' list and the close question.
        // Their texts are the same in every language, so one language walks them.
        if (language == QLatin1String("en")) {
            const auto type = [&](const char *name, const QString &text) {
                auto *field = app.router().currentPage()->findChild<AppTextField *>(QLatin1String(name));
                QVERIFY(field);
                field->lineEdit()->setText(text);
            };
            type("shopNameField", screensFit::kLongShopName);
            type("ownerNameField", QStringLiteral("Venkataramana Subrahmanyam"));
            type("phoneField", QStringLiteral("9845012345"));
            screensFit::clickVisible(&app, {"getStartedButton"});
            QTRY_COMPARE(app.router().location(), QStringLiteral("/billing"));
            app.router().go(QStringLiteral("/support"));
            QTRY_COMPARE(app.router().location(), QStringLiteral("/support"));
            screensFit::clickVisible(&app, {"newTicketButton"});
            QWidget *form = nullptr;
            QTRY_VERIFY((form = screensFit::openOverlay(&app)));
            QVERIFY(test::waitForAnimations(form));
            // The owner types the subject, then moves on to the description.
            QApplication::setActiveWindow(&app);
            auto *subject = form->findChild<QLineEdit *>(QStringLiteral("newTicketSubject"));
            subject->setFocus();
            QTest::keyClicks(subject, QStringLiteral("Thermal printer prints blank receipts since the update"));
            auto *description = form->findChild<QPlainTextEdit *>(QStringLiteral("newTicketDescription"));
            description->setFocus();
            QTRY_VERIFY(description->hasFocus());
            description->setPlainText(QStringLiteral("Since this morning every receipt comes out blank from the TVS RP3160 Gold printer; the test page prints."));
            check(QStringLiteral("/support/new"));
            screensFit::clickVisible(&app, {"newTicketSubmit"});
            QTRY_VERIFY(app.router().location().startsWith(QStringLiteral("/support/")));
            const QString ticketId = app.router().location().mid(9);
            // The desk answers twice; the shop replies with a word too long for a line.
            for (const QString &text : {QStringLiteral("Namaste! Please open Settings → Hardware and print a test page. Which paper width is set?"),
                                        QStringLiteral("Thank you. Please also send the error code shown on the printer's panel.")})
                screensFit::addDeskReply(fx, ticketId, text);
            auto *input = app.findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
            QTRY_VERIFY(input && input->isVisible());
            const QString lastMessage =
                QStringLiteral("The panel shows PRN-ERR-0x7F3A-THERMALHEAD. Please mail the steps to sri.venkateswara.kirana.supermarket.wholesale@gmail.com");
            input->setPlainText(lastMessage);
            screensFit::clickVisible(&app, {"chatSendButton"});
            auto *thread = app.findChild<QListView *>(QStringLiteral("chatThread"));
            QTRY_VERIFY(thread && thread->isVisible() && thread->model()->rowCount() >= 4 && input->toPlainText().isEmpty());
            check(QStringLiteral("/support/chat"));
            // The close question, from the chat's menu.
            auto *close = app.findChild<QAction *>(QStringLiteral("closeTicketAction"));
            QVERIFY(close);
            close->trigger();
            QWidget *question = nullptr;
            QTRY_VERIFY((question = screensFit::openOverlay(&app)));
            QVERIFY(test::waitForAnimations(question));
            check(QStringLiteral("/support/chat/close"));
            screensFit::closeOverlay(question);
            QTRY_VERIFY(!screensFit::openOverlay(&app));
            app.router().back();
            QTRY_COMPARE(app.router().location(), QStringLiteral("/support"));
            auto *tickets = app.findChild<QListView *>(QStringLiteral("ticketsList"));
            QTRY_VERIFY(tickets && tickets->isVisible() && tickets->model()->rowCount() == 1);
            // A ticket's card previews its last message on two lines; the chat shows it whole.
            const QString shown = QStringLiteral("/support/list: ticketsList shows \"");
            const int before = int(failures.size());
            check(QStringLiteral("/support/list"));
            for (int at = int(failures.size()) - 1; at >= before; --at) {
                const QString &failure = failures.at(at);
                if (failure.startsWith(shown) && lastMessage.contains(failure.mid(shown.size()).chopped(2)))
                    failures.removeAt(at);
            }
        }
        for (const QString &failure : failures)
            qWarning("%s", qPrintable(failure));
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, each in a warning above").arg(failures.size())));
    }

    // The operators' console at the widths an operator uses, with shops whose names turn text
    // around or hold an "&": every page shows its texts whole and readable, nothing lies over a
    // text, no line is turned around by a name and no "&" is lost.
    void consolePagesShowTheirTextsWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        for (bool dark : {false, true}) {
            for (int width : {1440, 1024, 800, 600})
                QTest::addRow("%d%s", width, dark ? "-dark" : "") << width << dark;
        }
    }
    void consolePagesShowTheirTextsWhole()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        test::AccountFixture fx;
        const QStringList shops = screensFit::addConsoleShops(fx);
        const QString operatorEmail = QStringLiteral("meena@tolvex.app");
        fx.createAccount(operatorEmail, screensFit::kPassword, QStringLiteral("Meena"));
        async::runSync(fx.identity().signInWithEmailAndPassword(operatorEmail, screensFit::kPassword));
        test::signInForRules(fx.database(), QStringLiteral("desk"), operatorEmail, true);
        isSuperAdminProvider(fx.scope()).set(true);
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), dark ? Brightness::dark : Brightness::light));
        // The program's own console routes, its dashboard too.
        auto &gate = fx.scope().install(
            std::make_unique<SessionGate>([] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true, .isAdmin = true}; }));
        auto &router = fx.scope().install(std::make_unique<AppRouter>(appRouteTable(&fx.scope()), gate, [] { return nullptr; }));
        QWidget *window = router.view();
        window->resize(width, 800);
        window->show();

        const QString ticket = QStringLiteral("/super-admin/support/ticket-") + shops.front();
        const QStringList locations{QStringLiteral("/super-admin"), QStringLiteral("/super-admin/users"),
                                    QStringLiteral("/super-admin/users/") + shops.front(), QStringLiteral("/super-admin/users/") + shops.back(),
                                    QStringLiteral("/super-admin/analytics"), QStringLiteral("/super-admin/errors"),
                                    QStringLiteral("/super-admin/performance"), QStringLiteral("/super-admin/user-costs"),
                                    QStringLiteral("/super-admin/manage-admins"), QStringLiteral("/super-admin/notifications"),
                                    QStringLiteral("/super-admin/support"), ticket};
        QStringList failures;
        // What a page, or a dialog over it, shows amiss; its screenshot kept as `console-<width>[-dark]<step>`.
        const auto check = [&](const QString &step) {
            const bool loaded = screensFit::waitUntilLoaded(window);
            QStringList cut;
            QTest::qWaitFor(
                [&] {
                    return (cut = test::cutTexts(window) + test::cutItemTexts(window) + test::needlessScrollBars(window) + test::coveredTexts(window))
                        .isEmpty();
                },
                test::kWaitMs);
            cut += test::shortenedTexts(window) + screensFit::turnedOrMarked(test::visibleTexts(window));
            cut += test::lowContrastTexts(window);
            if (!loaded)
                cut << QStringLiteral("still loading");
            if (window->width() != width)
                cut << QStringLiteral("the window is held %1 pixels wide").arg(window->width());
            test::saveScreenshot(window, QStringLiteral("console-%1%2%3").arg(QString::number(width), dark ? QStringLiteral("-dark") : QString(),
                                                                           QString(step).mid(12).replace(QLatin1Char('/'), QLatin1Char('-'))));
            for (const QString &entry : cut)
                failures << step + QStringLiteral(": ") + entry;
        };
        for (const QString &location : locations) {
            router.go(location);
            QTRY_COMPARE(router.location(), location);
            check(location);
        }
        // The dialogs and sheets the pages open, each seen open and at rest, then closed: the old
        // errors' clean-up, the composer's user picker and, where the window
        // has no room for it beside the chat, a ticket's details. (Adding an operator is the
        // owner's, whom the walk does not sign in as.)
        const auto checkOpened = [&](const QString &location, const QString &step, const std::function<void()> &open) {
            router.go(location);
            QTRY_COMPARE(router.location(), location);
            QVERIFY(screensFit::waitUntilLoaded(window));
            QVERIFY(test::waitForAnimations(window));
            open();
            QWidget *over = nullptr;
            QTRY_VERIFY((over = screensFit::openOverlay(window)));
            QVERIFY(test::waitForAnimations(over));
            const QPointer<QWidget> shown(over);
            check(step);
            if (shown)
                screensFit::closeOverlay(shown);
            QTRY_VERIFY(!screensFit::openOverlay(window));
        };
        checkOpened(QStringLiteral("/super-admin/errors"), QStringLiteral("/super-admin/errors/clean-up"),
                    [&] { screensFit::clickScrolledTo(window, "cleanUpButton"); });
        checkOpened(QStringLiteral("/super-admin/notifications"), QStringLiteral("/super-admin/notifications/pick"), [&] {
            screensFit::clickScrolledTo(window, "audienceSelected");
            screensFit::clickScrolledTo(window, "pickUsersButton");
        });
        router.go(ticket);
        QTRY_COMPARE(router.location(), ticket);
        QVERIFY(screensFit::waitUntilLoaded(window));
        if (auto *info = window->findChild<QWidget *>(QStringLiteral("ticketInfoButton")); info && info->isVisible())
            checkOpened(ticket, ticket + QStringLiteral("/details"), [&] { screensFit::clickVisible(window, {"ticketInfoButton"}); });
        // A ticket opened from the desk's list, as an operator opens one: a detail page, where
        // no menu entry is the current one.
        router.go(QStringLiteral("/super-admin/support"));
        QListView *tickets = nullptr;
        QTRY_VERIFY((tickets = window->findChild<QListView *>(QStringLiteral("deskTicketsList"))) && tickets->isVisible()
                    && tickets->model()->rowCount() == 2);
        QTest::mouseClick(tickets->viewport(), Qt::LeftButton, {}, tickets->visualRect(tickets->model()->index(0, 0)).center());
        QTRY_VERIFY(router.location().startsWith(QStringLiteral("/super-admin/support/")));
        QVERIFY(test::waitForAnimations(window));
        for (QWidget *entry : window->findChildren<QWidget *>()) {
            if (entry->isVisible() && entry->property("selected").toBool())
                failures << router.location() + QStringLiteral(": the menu's ") + entry->objectName() + QStringLiteral(" is highlighted");
        }
        for (const QString &failure : failures)
            qWarning("%s", qPrintable(failure));
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, each in a warning above").arg(failures.size())));
    }
};

QTEST_MAIN(TestScreensFit)
#include "tst_screens_fit.moc"
