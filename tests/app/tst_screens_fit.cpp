// The shop's screens show their texts whole: at each width the program lays out for (desktop,
// small desktop, tablet, phone), in each language and in the dark theme too, no visible label,
// button, drop-down or field of a screen cuts its text, nothing lies over a text, every text
// reads against its background (4.5:1, icon buttons 3:1), and the products' names show whole
// where they are chosen; the settings page, where dark mode is chosen, shows in it at once.
// The screens are walked in demo mode, so that every list has rows: products with names of 30 to
// 40 characters, customers who owe (one with ten entries in the ledger), bills of
// several kinds. The point of sale is seen empty and again in the middle of a sale on credit.
// The walk also opens what the pages open over themselves: sheets, questions (a question's
// Cancel drawn as a text button beside the filled one that acts), menus, the date pickers, the
// share dialogs and where a PDF goes, the barcode scanner, the products' CSV import (its result
// and its progress) and export, and the bills' export.


#include "app.h"
#include "core/theme/app_theme.h"
#include "core/services/offline_storage_service.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/billing/widgets/bill_record_views.h"
#include "features/billing/widgets/bill_share_popup.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/billing/widgets/payment_modal.h"
#include "features/billing/widgets/payment_choice.h"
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
#include "platform/ui/contrast.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"

#include "features/auth/session_fixture.h"
#include "support/fake_print_system.h"
#include "support/hostile_text.h"
#include "support/account_fixture.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/screen_walk.h"
#include "support/text_fit.h"
#include "support/waits.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace tolvex;

using namespace tolvex;

namespace shopWalk {

// Products whose names tell them apart only at their end, as a shop's catalogue has them.
const char *const kLongNames[] = {"Haldiram Aloo Bhujia Namkeen Green 100g", "Haldiram Aloo Bhujia Namkeen Green 200g",
                                  "Aashirvaad Select Sharbati Atta 5kg",     "Aashirvaad Select Sharbati Atta 10kg",
                                  "Amul Butter Pasteurised Salted 100g",     "Amul Butter Pasteurised Salted 500g",
                                  "Fortune Sunlite Refined Oil Pouch 1L",    "Britannia Good Day Cashew Cookies 600g",
                                  "Tata Sampann Unpolished Toor Dal 1kg pk", "Tata Sampann Unpolished Moong Dal 1kg pk",
                                  "Aashirvaad Shudh Chakki Atta Whole Wheat 10 kg", "Aashirvaad Shudh Chakki Atta Whole Wheat 5 kg"};
// What the shop types to find each pair of look-alikes: they then fill the top of the grid.
const char *const kLookAlikeSearches[] = {"Tata Sampann", "Shudh Chakki"};
// The demo's first customer, given a history of ten entries.
const QString kCustomerId = QStringLiteral("demo_cust_1");
const QString kCustomerName = QStringLiteral("Demo Customer 1");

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

void addHostileNames(state::AppScope &scope)
{
    async::runSync(khataServiceProvider(scope).value().addCustomer(
        CustomerModel({.name = test::hostile::overriddenName(), .phone = QStringLiteral("9876543216"), .balance = Money::fromRupees(70)})));
    async::runSync(khataServiceProvider(scope).value().addCustomer(
        CustomerModel({.name = QStringLiteral("Ravi & Sons General Store"), .phone = QStringLiteral("9876543217"), .balance = Money::fromRupees(80)})));
    async::runSync(productsServiceProvider(scope).value().addProduct(ProductModel({.name = test::walk::hostileProductName(), .price = Money::fromRupees(95), .stock = 9, .unit = ProductUnit::pack})));
    async::runSync(productsServiceProvider(scope).value().addProduct(ProductModel({.name = QStringLiteral("Ravi & Sons Namkeen 200g"), .price = Money::fromRupees(35), .stock = 12, .unit = ProductUnit::pack})));
}

// The open dialog that is, or holds, a widget of that object name.
ui::ModalDialog *openDialog(QWidget *window, const QString &name)
{
    for (auto *widget : window->findChildren<QWidget *>(name)) {
        auto *dialog = qobject_cast<ui::ModalDialog *>(widget);
        if (!dialog)
            dialog = ui::ModalDialog::of(widget);
        if (dialog && dialog->isOpen() && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The "Cancel" buttons of the open dialogs drawn filled, as the button that acts: a question's
// way out is a text button beside it.
QStringList filledCancels(QWidget *window)
{
    QStringList filled;
    QImage shot;
    for (auto *button : window->findChildren<QPushButton *>()) {
        if (!button->isVisible() || button->text().compare(QLatin1String("Cancel"), Qt::CaseInsensitive) != 0 || !ui::ModalDialog::of(button))
            continue;
        if (shot.isNull())
            shot = window->grab().toImage();
        // Its own colour just inside its left edge, against the dialog's just outside it.
        const qreal ratio = shot.devicePixelRatio();
        const QColor inside = shot.pixelColor((QPointF(button->mapTo(window, QPoint(3, button->height() / 2))) * ratio).toPoint());
        const QColor beside = shot.pixelColor((QPointF(button->mapTo(window, QPoint(-3, button->height() / 2))) * ratio).toPoint());
        if (ui::contrastRatio(inside, beside) > 1.5)
            filled << button->objectName() + QStringLiteral(" \"") + button->text() + QStringLiteral("\" drawn filled");
    }
    return filled;
}

} // namespace shopWalk

class TestScreensFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screensShowTheirTextsWhole_data() { test::walk::addShopRows(); }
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
        shopWalk::addLongNamedProducts(fx.scope());
        shopWalk::addLedgerHistory(fx.scope());
        shopWalk::addSixthCustomer(fx.scope());
        shopWalk::addHostileNames(fx.scope());
        test::FakePrintSystem::installIn(fx.scope()).addPrinter(QStringLiteral("HP_LaserJet_Pro_MFP_M428fdw_Back_Office"), true);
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
        auto reportSeen = test::walk::printFaultsIfStopped(failures);
        const auto check = [&](const QString &step) {
            // The lists fill from the database after the page shows, and a field that just
            // appeared is placed at the layout's next turn: wait for a whole layout, and report
            // what is still cut or covered when it never comes.
            failures << test::walk::stepFaults(&app, step, language, width, dark);
            for (const QString &filled : shopWalk::filledCancels(&app))
                failures << step + QStringLiteral(": ") + filled;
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
            QTRY_VERIFY((over = test::walk::openOverlay(&app)));
            QVERIFY(test::waitForAnimations(over));
            const QPointer<QWidget> shown(over);
            check(step);
            if (!shown)
                failures << step + QStringLiteral(": it closed by itself while it was seen");
            else
                test::walk::closeOverlay(shown);
            QTRY_VERIFY(!test::walk::openOverlay(&app));
        };
        // A dialog (by its own object name or its content's) opened through `open`, over the page
        // or over a sheet or dialog that asked it, seen at rest, then cancelled.
        const auto checkDialog = [&](const QString &step, const QString &name, const std::function<void()> &open) {
            open();
            ui::ModalDialog *dialog = nullptr;
            QTRY_VERIFY2_WITH_TIMEOUT((dialog = shopWalk::openDialog(&app, name)), qPrintable(step), test::kWaitMs);
            QVERIFY(test::waitForAnimations(dialog));
            const QPointer<ui::ModalDialog> shown(dialog);
            check(step);
            if (!shown)
                failures << step + QStringLiteral(": it closed by itself while it was seen");
            else
                shown->reject();
            QTRY_VERIFY(!shopWalk::openDialog(&app, name));
        };
        // A page's menu, opened by its button as a user opens it, seen whole and readable, then
        // left through its entry `entry`.
        const auto checkMenu = [&](const QString &step, QMenu *menu, const QString &entry, std::initializer_list<const char *> buttons) {
            QVERIFY2(menu, qPrintable(step));
            const bool seen = test::walk::throughMenu(&app, menu, entry, buttons, [&] {
                check(step);
                for (const QString &fault : test::menuFaults(menu))
                    failures << step + QStringLiteral(": ") + fault;
                test::saveScreenshot(menu, QStringLiteral("fit-%1-%2%3-%4-menu").arg(language, QString::number(width), dark ? QStringLiteral("-dark") : QString(),
                                                                                   QString(step).mid(1).replace(QLatin1Char('/'), QLatin1Char('-'))));
            });
            QVERIFY2(seen, qPrintable(step));
        };
        // A customer of the khata opened: beside the list, or a page of its own on a phone.
        const auto openCustomer = [&](const QString &name) {
            auto *list = app.findChild<QAbstractItemView *>(QStringLiteral("khataCustomerList"));
            QVERIFY(list);
            QModelIndex customer;
            QTRY_VERIFY([&] {
                for (int row = 0; row < list->model()->rowCount(); ++row) {
                    if (list->model()->index(row, 0).data().toString() == name)
                        customer = list->model()->index(row, 0);
                }
                return customer.isValid();
            }());
            list->scrollTo(customer);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(customer).center());
            const auto opened = [&] {
                if (auto *panel = app.findChild<QLabel *>(QStringLiteral("panelName")); panel && panel->isVisible())
                    return panel->text() == name;
                // The page of its own, loaded and at rest after its slide in.
                QWidget *page = app.router().currentPage();
                auto *phone = page ? page->findChild<QWidget *>(QStringLiteral("detailPhone")) : nullptr;
                return app.router().location().startsWith(QStringLiteral("/customer/")) && phone && phone->isVisible()
                       && page->mapTo(&app, QPoint(0, 0)).x() == 0;
            };
            QTRY_VERIFY(opened());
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
            if (location == QStringLiteral("/billing")) {
                // Products that differ only in a word of their middle or their size, found by the
                // words they share: each card reads as its own product.
                for (const char *words : shopWalk::kLookAlikeSearches) {
                    QLineEdit *search = nullptr;
                    for (const char *name : {"posSearchField", "billingSearchField"}) {
                        for (auto *field : app.findChildren<QLineEdit *>(QLatin1String(name))) {
                            if (field->isVisible())
                                search = field;
                        }
                    }
                    QVERIFY(search);
                    search->setText(QString::fromUtf8(words));
                    // The grid once it holds the pair alone (a search waits for a pause in typing).
                    const auto pairShown = [&] {
                        for (const char *name : {"posProductGrid", "billingProductGrid"}) {
                            for (auto *grid : app.findChildren<QAbstractItemView *>(QLatin1String(name))) {
                                if (!grid->isVisible())
                                    continue;
                                QStringList shown;
                                for (int row = 0; row < grid->model()->rowCount(); ++row) {
                                    for (int column = 0; column < grid->model()->columnCount(); ++column) {
                                        if (const QString text = grid->model()->index(row, column).data().toString(); !text.isEmpty())
                                            shown << text;
                                    }
                                }
                                return shown.size() == 2 && shown.filter(QString::fromUtf8(words)).size() == 2;
                            }
                        }
                        return false;
                    };
                    QTRY_VERIFY2(pairShown(), words);
                    check(QStringLiteral("/billing/look-alike"));
                    search->clear();
                }
            }
            if (location == QStringLiteral("/dashboard")) {
                // The report shared, saved or printed, and a period of the shop's own choosing.
                checkDialog(QStringLiteral("/dashboard/share"), QStringLiteral("shareDialog"), [&] { test::walk::clickVisible(&app, {"shareButton"}); });
                checkDialog(QStringLiteral("/dashboard/pdf"), QStringLiteral("pdfDestinationDialog"),
                            [&] { test::walk::clickVisible(&app, {"exportPdfButton"}); });
                checkDialog(QStringLiteral("/dashboard/dates"), QStringLiteral("dateRangePicker"), [&] { test::walk::clickVisible(&app, {"chipCustom"}); });
            }
            if (location != QStringLiteral("/khata"))
                continue;
            // The ledger's report, handed to the share dialog.
            checkDialog(QStringLiteral("/khata/report"), QStringLiteral("shareDialog"), [&] { test::walk::clickVisible(&app, {"downloadReportButton"}); });
            // The customer with the ten entries.
            openCustomer(shopWalk::kCustomerName);
            check(QStringLiteral("/khata/customer"));
            // The customer's two sheets: credit given and a payment taken.
            checkOpened(QStringLiteral("/khata/customer/credit"), [&] { test::walk::clickVisible(&app, {"panelGiveUdhaarButton", "detailUdhaarButton"}); });
            checkOpened(QStringLiteral("/khata/customer/payment"), [&] { test::walk::clickVisible(&app, {"panelReceivePayButton", "detailPayButton"}); });
            checkOpened(QStringLiteral("/khata/customer/edit"), [&] { test::walk::clickVisible(&app, {"panelEditButton", "detailEditButton"}); });
            // The two sheets stand still under the finger: typing the amount (which brings the
            // new balance) and picking how it was paid move none of their controls.
            const auto typedInto = [&](QWidget *sheet, const char *field, const QString &text) {
                return [sheet, field, text] { QTest::keyClicks(sheet->findChild<AppTextField *>(QLatin1String(field))->lineEdit(), text); };
            };
            const auto steadySheet = [&](const QString &step, std::initializer_list<const char *> openers,
                                         const std::function<std::vector<std::function<void()>>(QWidget *)> &acts) {
                test::walk::clickVisible(&app, openers);
                QPointer<QWidget> sheet;
                QTRY_VERIFY((sheet = test::walk::openOverlay(&app)));
                QVERIFY(test::waitForAnimations(sheet));
                for (const auto &act : acts(sheet)) {
                    for (const QString &moved : test::walk::controlsMoved(sheet, act))
                        failures << step + QStringLiteral(": ") + moved;
                }
                test::walk::closeOverlay(sheet);
                QTRY_VERIFY(!test::walk::openOverlay(&app));
            };
            steadySheet(QStringLiteral("/khata/customer/payment/typing"), {"panelReceivePayButton", "detailPayButton"}, [&](QWidget *sheet) {
                return std::vector<std::function<void()>>{
                    typedInto(sheet, "paymentAmountField", QStringLiteral("5")), typedInto(sheet, "paymentAmountField", QStringLiteral("0")),
                    [sheet] { QTest::mouseClick(sheet->findChild<QWidget *>(QStringLiteral("paymentModeUpi")), Qt::LeftButton); },
                    typedInto(sheet, "paymentNoteField", QStringLiteral("Paid by PhonePe")),
                    [sheet] { sheet->findChild<AppTextField *>(QStringLiteral("paymentAmountField"))->lineEdit()->clear(); }};
            });
            steadySheet(QStringLiteral("/khata/customer/credit/typing"), {"panelGiveUdhaarButton", "detailUdhaarButton"}, [&](QWidget *sheet) {
                return std::vector<std::function<void()>>{typedInto(sheet, "udhaarAmountField", QStringLiteral("2")),
                                                          typedInto(sheet, "udhaarNoteField", QStringLiteral("Rice and dal"))};
            });
            // A large credit is asked about first, over the credit sheet.
            test::walk::clickVisible(&app, {"panelGiveUdhaarButton", "detailUdhaarButton"});
            QPointer<QWidget> creditSheet;
            QTRY_VERIFY((creditSheet = test::walk::openOverlay(&app)));
            QVERIFY(test::waitForAnimations(creditSheet));
            QTest::keyClicks(creditSheet->findChild<AppTextField *>(QStringLiteral("udhaarAmountField"))->lineEdit(), QStringLiteral("25000"));
            checkDialog(QStringLiteral("/khata/customer/large-credit"), QStringLiteral("largeCreditDialog"),
                        [&] { test::walk::clickVisible(&app, {"giveUdhaarButton"}); });
            test::walk::closeOverlay(creditSheet);
            QTRY_VERIFY(!test::walk::openOverlay(&app));
            // The customer's menu, and the question its one entry asks.
            QMenu *customerMenu = nullptr;
            for (const char *name : {"panelMenuButton", "detailMenuButton"}) {
                for (auto *button : app.findChildren<QToolButton *>(QLatin1String(name))) {
                    if (button->isVisible())
                        customerMenu = button->menu();
                }
            }
            checkDialog(QStringLiteral("/khata/customer/delete"), QStringLiteral("deleteCustomerDialog"), [&] {
                checkMenu(QStringLiteral("/khata/customer/menu"), customerMenu, QStringLiteral("Delete Customer"), {"panelMenuButton", "detailMenuButton"});
            });
        }

        // What the pages open over themselves, each seen open and at rest, then closed: the
        // expense and a bill's details over the bills, the new product's sheet over the products.
        const auto checkOver = [&](const QString &location, const QString &step, const std::function<void()> &open) {
            if (app.router().location() != location)
                app.router().go(location);
            QTRY_COMPARE(app.router().location(), location);
            QVERIFY(test::walk::waitUntilLoaded(&app));
            QVERIFY(test::waitForAnimations(&app));
            checkOpened(step, open);
        };
        checkOver(QStringLiteral("/bills"), QStringLiteral("/bills/expense"), [&] { test::walk::clickVisible(&app, {"billsAddExpense", "billsPhoneExpenseChip"}); });
        // The expense's day, chosen in the date picker over it.
        test::walk::clickVisible(&app, {"billsAddExpense", "billsPhoneExpenseChip"});
        QPointer<QWidget> expense;
        QTRY_VERIFY((expense = test::walk::openOverlay(&app)));
        QVERIFY(test::waitForAnimations(expense));
        checkDialog(QStringLiteral("/bills/expense/date"), QStringLiteral("datePicker"), [&] { test::walk::clickVisible(&app, {"addExpenseDate"}); });
        // Saved without an amount, it says so under the field; as the amount is typed the
        // message goes, and the form, centred on the window, keeps its place.
        test::walk::clickVisible(&app, {"addExpenseSave"});
        auto *expenseAmount = expense->findChild<AppTextField *>(QStringLiteral("addExpenseAmount"));
        QTRY_VERIFY(!expenseAmount->errorText().isEmpty());
        test::settleLayout();
        for (const QString &moved : test::walk::controlsMoved(expense, [&] { QTest::keyClicks(expenseAmount->lineEdit(), QStringLiteral("120")); }))
            failures << QStringLiteral("/bills/expense/typing: ") + moved;
        QVERIFY(expenseAmount->errorText().isEmpty());
        test::walk::closeOverlay(expense);
        QTRY_VERIFY(!test::walk::openOverlay(&app));
        // A bill of the list, as a user reaches it: a tap on its card (or on the card's share
        // icon), or its table row's button. The first one, or the first sold to a customer.
        const auto openBill = [&](BillRecordAction action, bool toCustomer) {
            auto *bills = test::walk::shownOne<BillsHistoryScreen>(&app);
            QVERIFY(bills);
            QListView *shown = nullptr;
            QTRY_VERIFY(bills->pageModel()->rowCount() > 0 && (shown = test::walk::shownView({bills->cardList(), bills->tableList()})));
            int row = 0;
            while (toCustomer && row + 1 < bills->pageModel()->rowCount()
                   && !(bills->pageModel()->row(row).bill && bills->pageModel()->row(row).bill->customerId()))
                ++row;
            const QModelIndex index = bills->pageModel()->index(row);
            shown->scrollTo(index);
            const QRect bill = shown->visualRect(index);
            if (shown == bills->cardList()) {
                const QPoint at = action == BillRecordAction::share ? BillRecordsCardDelegate::shareIconRect(bill).center() : bill.center();
                QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, at);
                return;
            }
            for (const auto &[kind, button] : bills->tableDelegate()->actionButtons(bill, bills->pageModel()->row(row).bill.has_value())) {
                if (kind == action)
                    QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, button.center());
            }
        };
        checkOver(QStringLiteral("/bills"), QStringLiteral("/bills/bill"), [&] { openBill(BillRecordAction::view, false); });
        // The filters: on a phone, chips that open sheets (wider, they are drop-downs); the dates
        // in the range picker at every width.
        if (width < 600) {
            checkOver(QStringLiteral("/bills"), QStringLiteral("/bills/payment-filter"), [&] { test::walk::clickVisible(&app, {"billsPhonePaymentChip"}); });
            checkOver(QStringLiteral("/bills"), QStringLiteral("/bills/type-filter"), [&] { test::walk::clickVisible(&app, {"billsPhoneTypeChip"}); });
        }
        checkDialog(QStringLiteral("/bills/dates"), QStringLiteral("dateRangePicker"), [&] { test::walk::clickVisible(&app, {"billsDateChip", "billsPhoneDateChip"}); });
        checkOver(QStringLiteral("/products"), QStringLiteral("/products/add"), [&] { test::walk::clickVisible(&app, {"productsAdd"}); });
        // The barcode scanner's sheet (no camera here: its frame and its way to type a code) and
        // the code typed by hand: from the point of sale's search field where it has a scan
        // button (a tablet's and a phone's), else from the new product's sheet.
        QPointer<QWidget> addProduct;
        if (width >= 1024) {
            test::walk::clickVisible(&app, {"productsAdd"});
            QTRY_VERIFY((addProduct = test::walk::openOverlay(&app)));
            QVERIFY(test::waitForAnimations(addProduct));
            test::walk::clickVisible(&app, {"productScanButton"});
        } else {
            app.router().go(QStringLiteral("/billing"));
            QTRY_COMPARE(app.router().location(), QStringLiteral("/billing"));
            QToolButton *scan = nullptr;
            QTRY_VERIFY([&] {
                for (auto *button : app.findChildren<QToolButton *>()) {
                    if (button->defaultAction() && button->defaultAction()->objectName() == QLatin1String("billingScanButton") && button->isVisible())
                        scan = button;
                }
                return scan != nullptr;
            }());
            QTest::mouseClick(scan, Qt::LeftButton);
        }
        QPointer<ui::BottomSheet> scanner;
        QTRY_VERIFY([&] {
            auto *modal = app.findChild<QWidget *>(QStringLiteral("barcodeScannerModal"));
            scanner = modal && modal->isVisible() ? ui::BottomSheet::of(modal) : nullptr;
            return scanner != nullptr;
        }());
        QVERIFY(test::waitForAnimations(scanner));
        check(QStringLiteral("/scanner"));
        checkDialog(QStringLiteral("/scanner/manual"), QStringLiteral("manualBarcodeDialog"),
                    [&] { test::walk::clickVisible(&app, {"scannerManualEntry"}); });
        test::walk::clickVisible(&app, {"scannerClose"});
        QTRY_VERIFY(!scanner || !scanner->isVisible());
        if (addProduct)
            test::walk::closeOverlay(addProduct);
        QTRY_VERIFY(!test::walk::openOverlay(&app));
        checkOver(QStringLiteral("/khata"), QStringLiteral("/khata/add"), [&] { test::walk::clickVisible(&app, {"addCustomerButton"}); });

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
        QCOMPARE(inCart, int(std::size(shopWalk::kLongNames)));
        // A phone shows the cart in a sheet of its own, opened from the bar below the grid (a
        // tablet and a desktop show it beside the grid).
        if (width < 600)
            checkOpened(QStringLiteral("/billing/cart"), [&] { QTest::mouseClick(app.findChild<QWidget *>(QStringLiteral("mobileCartSummary")), Qt::LeftButton); });
        // The customer whose name would turn the line it is set into around.
        auto &customers = customersProvider(fx.scope());
        std::optional<CustomerModel> overridden;
        QTRY_VERIFY([&] {
            for (const CustomerModel &customer : customers.value().hasData() ? customers.value().value() : std::vector<CustomerModel>()) {
                if (customer.name() == test::hostile::overriddenName())
                    overridden = customer;
            }
            return overridden.has_value();
        }());
        // The panel or the sheet stands still as the cashier picks the method and the customer and
        // types the amount on credit: what a method adds has its room already.
        const auto pick = [](QWidget *tile) { return [tile] { QTest::mouseClick(tile, Qt::LeftButton); }; };
        QWidget *over = nullptr;
        std::function<void()> pickCustomer;
        if (width >= 1024) {
            auto *pos = test::walk::shownOne<PosWebScreen>(&app);
            QVERIFY(pos);
            over = pos->cartSection();
            // Found by the phone, typed into the customer field, chosen from its options.
            pickCustomer = [over] {
                QVERIFY(test::walk::chooseFirstOption(over->findChild<QLineEdit *>(QStringLiteral("customerField")), QStringLiteral("9876543216")));
                QTRY_VERIFY(over->findChild<QWidget *>(QStringLiteral("selectedCustomerBox"))->isVisible());
            };
        } else {
            test::walk::shownOne<BillingScreen>(&app)->showPaymentModal();
            QTRY_VERIFY(app.findChild<PaymentModal *>() && app.findChild<PaymentModal *>()->isVisible());
            over = app.findChild<PaymentModal *>();
            QVERIFY(test::waitForAnimations(over));
            auto *box = app.findChild<QComboBox *>(QStringLiteral("paymentCustomerBox"));
            int chosen = -1;
            QTRY_VERIFY((chosen = box->findText(test::hostile::overriddenName(), Qt::MatchContains)) > 0);
            pickCustomer = [box, chosen] {
                box->setCurrentIndex(chosen);
                Q_EMIT box->activated(chosen);
            };
        }
        const auto typeAmount = [over](const QString &text) {
            return [over, text] {
                auto *field = over->findChild<QLineEdit *>(QStringLiteral("udharField"));
                field->selectAll();
                QTest::keyClicks(field, text);
            };
        };
        const std::pair<const char *, std::function<void()>> acts[] = {
            {"UPI picked", pick(over->findChild<QWidget *>(QLatin1String(width >= 1024 ? "paymentTile_upi" : "paymentMethod_upi")))},
            {"credit picked", pick(over->findChild<QWidget *>(QLatin1String(width >= 1024 ? "paymentTile_udhar" : "paymentMethod_udhar")))},
            {"customer picked", pickCustomer},
            {"part on credit", typeAmount(QStringLiteral("1"))},
            {"all on credit", typeAmount(PaymentChoice::creditPreset(cartProvider(fx.scope()).state().total()))},
        };
        test::settleLayout();
        QVERIFY(test::waitForAnimations(over));
        for (const auto &[what, act] : acts) {
            for (const QString &moved : test::walk::controlsMoved(over, act))
                failures << QStringLiteral("/billing/credit/picking: ") + QLatin1String(what) + QStringLiteral(": ") + moved;
        }
        auto *amount = app.findChild<QLineEdit *>(QStringLiteral("udharField"));
        QTRY_VERIFY(amount && amount->isVisible() && !amount->text().isEmpty());
        check(QStringLiteral("/billing/credit"));
        // A cashier sees the sale's lines beside its payment: at a small desktop, three whole
        // lines of two-line names with a customer and the credit amount shown.
        if (width >= 1024) {
            auto *lines = test::walk::shownOne<PosWebScreen>(&app)->findChild<QListView *>(QStringLiteral("cartLines"));
            int whole = 0;
            for (int row = 0; row < lines->model()->rowCount(); ++row)
                whole += lines->viewport()->rect().contains(lines->visualRect(lines->model()->index(row, 0))) ? 1 : 0;
            if (whole < 3)
                failures << QStringLiteral("/billing/credit: %1 whole cart lines in view").arg(whole);
        }
        // The sale completed: the bill-complete dialog, with the bill's number and total.
        test::walk::clickVisible(&app, {"checkoutButton", "completeBillButton"});
        QTRY_VERIFY(app.findChild<BillCompleteDialog *>() && app.findChild<BillCompleteDialog *>()->isVisible());
        QVERIFY(test::waitForAnimations(app.findChild<BillCompleteDialog *>()));
        check(QStringLiteral("/billing/complete"));
        test::walk::clickVisible(&app, {"billCompleteNewBill"});
        QTRY_VERIFY(!app.findChild<BillCompleteDialog *>());

        // The customer whose name would turn a line around, with the sale's credit: the name, the
        // balance and the ledger beside it.
        app.router().go(QStringLiteral("/khata"));
        QTRY_COMPARE(app.router().location(), QStringLiteral("/khata"));
        QVERIFY(test::walk::waitUntilLoaded(&app));
        openCustomer(test::hostile::overriddenName());
        check(QStringLiteral("/khata/customer-named-backwards"));

        // A bill to a customer shared from the bills' list: the ways to share it (WhatsApp and SMS
        // too, the customer having a phone), where its PDF goes (saved, or printed on a printer with a
        // long queue name), and the share dialog that takes it to the customer's chat.
        const auto openShare = [&] {
            app.router().go(QStringLiteral("/bills"));
            QTRY_COMPARE(app.router().location(), QStringLiteral("/bills"));
            QVERIFY(test::walk::waitUntilLoaded(&app));
            openBill(BillRecordAction::share, true);
            QTRY_VERIFY(app.findChild<BillSharePopup *>() && !app.findChild<BillSharePopup *>()->isLoading());
            QVERIFY(app.findChild<BillSharePopup *>()->phone().has_value());
        };
        checkDialog(QStringLiteral("/bills/share"), QStringLiteral("billSharePopup"), openShare);
        checkDialog(QStringLiteral("/bills/share/pdf"), QStringLiteral("pdfDestinationDialog"), [&] {
            openShare();
            test::walk::clickVisible(&app, {"billSharePdf"});
        });
        QTRY_VERIFY(!app.findChild<BillSharePopup *>());
        checkDialog(QStringLiteral("/bills/share/whatsapp"), QStringLiteral("shareDialog"), [&] {
            openShare();
            test::walk::clickVisible(&app, {"billShareWhatsApp"});
        });

        // A product's own page, where a low-stock notice leads.
        QString productPage;
        for (const ProductModel &product : products.value().value()) {
            if (product.name() == QString::fromUtf8(shopWalk::kLongNames[0]))
                productPage = QStringLiteral("/product/") + product.id();
        }
        app.router().go(productPage);
        QTRY_COMPARE(app.router().location(), productPage);
        check(QStringLiteral("/product"));
        // An address the program has no page for (an old link), with its way home.
        const QString unknown = QStringLiteral("/reports/gst-returns-for-the-whole-financial-year-2025-26");
        app.router().go(unknown);
        QTRY_COMPARE(app.router().location(), unknown);
        check(QStringLiteral("/not-found"));
        // Its details edited in the sheet that added it, the long name in its field.
        checkOver(productPage, QStringLiteral("/product/edit"), [&] { test::walk::clickVisible(&app, {"productDetailEdit"}); });

        // The products' CSV import and export and the bills' export, opened through their
        // buttons.
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString importFile = files.filePath(QStringLiteral("catalogue.csv"));
        QVERIFY(shopWalk::writeImportFile(importFile));
        ProductCsvService::setOpenPicker([importFile] { return std::optional<QString>(importFile); });
        ProductCsvService::setSavePicker([&files](const QString &name) { return std::optional<QString>(files.filePath(name)); });
        // An import with rows added, skipped and refused: the result with its error lines.
        checkOver(QStringLiteral("/products"), QStringLiteral("/products/import"), [&] { test::walk::clickVisible(&app, {"productsImport"}); });
        // The upload's progress, which a file of a few rows passes too fast to see: shown as
        // the import shows it, part-way through a large file with rows skipped.
        auto *productsPage = app.router().currentPage();
        QPointer<ImportProgressDialog> progress = new ImportProgressDialog(1200, 3, productsPage);
        progress->setDone(450);
        progress->open();
        QVERIFY(test::waitForAnimations(progress));
        check(QStringLiteral("/products/import-progress"));
        progress->accept();
        QTRY_VERIFY(!test::walk::openOverlay(&app));
        // The export's outcome, said in a snack bar, checked while it shows.
        test::walk::clickVisible(&app, {"productsExport"});
        ui::SnackBarHost *snacks = ui::SnackBarHost::of(&app);
        QTRY_VERIFY(snacks->current() && snacks->current()->isVisible());
        QPointer<ui::SnackBar> exported = snacks->current();
        QVERIFY(test::waitForAnimations(exported));
        check(QStringLiteral("/products/export"));
        if (!exported || !exported->isVisible())
            failures << QStringLiteral("/products/export: the snack bar went before it was seen whole");
        checkOver(QStringLiteral("/bills"), QStringLiteral("/bills/export"),
                  [&] { test::walk::clickVisible(&app, {"billsExportCsv", "billsExport", "billsPhoneExportChip"}); });

        // The other questions and sheets that the shop's pages open: a product's stock
        // adjustment and deletion, the demo's exit, the sync details, the profile sheet of a
        // phone, the settings' About and account deletion.
        checkOver(productPage, QStringLiteral("/product/adjust"), [&] { test::walk::clickVisible(&app, {"productAdjustStock"}); });
        checkOver(productPage, QStringLiteral("/product/delete"), [&] {
            checkMenu(QStringLiteral("/product/menu"), app.findChild<QMenu *>(QStringLiteral("productDetailMenuList")), QStringLiteral("Delete"),
                      {"productDetailMenu"});
        });
        checkOver(QStringLiteral("/billing"), QStringLiteral("/billing/demo-exit"), [&] { test::walk::clickVisible(&app, {"demoExitButton"}); });
        checkOver(QStringLiteral("/billing"), QStringLiteral("/billing/sync"), [&] { test::walk::clickVisible(&app, {"globalSyncIndicator"}); });
        if (width < 600) // the phone's app bar holds the profile photo
            checkOver(QStringLiteral("/billing"), QStringLiteral("/billing/profile"), [&] { test::walk::clickVisible(&app, {"profileButton"}); });
        checkOver(QStringLiteral("/settings/general"), QStringLiteral("/settings/general/about"),
                  [&] { test::walk::clickScrolledTo(&app, "aboutRow"); });
        checkOver(QStringLiteral("/settings/account"), QStringLiteral("/settings/account/delete"),
                  [&] { test::walk::clickScrolledTo(&app, "deleteAccountRow"); });
        // Its second question, the word typed to confirm (the demo shop has no account to delete:
        // the deletion's progress, a turning wheel without words, never shows).
        checkDialog(QStringLiteral("/settings/account/delete-confirm"), QStringLiteral("deleteConfirmDialog"), [&] {
            test::walk::clickScrolledTo(&app, "deleteAccountRow");
            test::walk::clickVisible(&app, {"deleteAccountConfirm"});
        });
        // The account's verification badges, further down its page.
        QVERIFY(test::walk::scrolledTo(&app, "emailVerifiedBadge"));
        check(QStringLiteral("/settings/account/verification"));
        // A shorter time to keep the records asks first, saying how many go.
        checkOver(QStringLiteral("/settings/hardware"), QStringLiteral("/settings/hardware/retention"), [&] {
            auto *retention = qobject_cast<QComboBox *>(test::walk::scrolledTo(&app, "retentionDropdown"));
            QVERIFY(retention && retention->currentIndex() > 0);
            retention->setCurrentIndex(0);
            Q_EMIT retention->activated(0);
        });
        reportSeen.dismiss();
        for (const QString &failure : failures)
            qWarning("%s", qPrintable(failure));
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, each in a warning above").arg(failures.size())));
    }
};

QTEST_MAIN(TestScreensFit)
#include "tst_screens_fit.moc"
