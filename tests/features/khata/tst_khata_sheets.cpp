// The ledger's three sheets on a signed-in shop: the customer form (adding, editing, the
// duplicate phone, the opening balance's sign), give credit (the 10,000 question, the note) and
// record payment (the live balance as the limit, the exact full amount, the entry note).

#include "core/theme/app_theme.h"
#include "features/khata/widgets/add_customer_modal.h"
#include "models/theme_settings_model.h"
#include "features/khata/widgets/give_udhaar_modal.h"
#include "features/khata/widgets/khata_widgets.h"
#include "features/khata/widgets/record_payment_modal.h"
#include "platform/ui/text_label.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/snack_bar.h"
#include "shared/widgets/app_button.h"
#include "shared/widgets/app_text_field.h"

#include "features/khata/khata_fixture.h"
#include "support/screen_walk.h"
#include "support/waits.h"
#include "platform/async/async.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::test;

namespace {

// The members' order matters: C++ destroys them in reverse, so the window and the sheets inside it
// go before the shop whose scope those sheets were given.
struct Host {
    KhataFixture shop;
    QWidget window;

    // The window is shown and waited for here because typing and the visibility checks need a
    // window that is really on screen. A failed QVERIFY returns from the constructor alone; the
    // test that built the Host still runs on.
    explicit Host(bool demo = false, int width = 1100) : shop(demo)
    {
        window.resize(width, 860);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    template<typename T = QWidget>
    T *find(const char *name)
    {
        return findNamed<T>(&window, name);
    }
    // Replaces the field's text. The old text is cleared first because keyClicks adds at the
    // cursor, and the new text arrives as key presses, so the field handles it as a user's typing.
    // An empty string leaves the field empty.
    void type(const char *field, const QString &text)
    {
        auto *f = find<AppTextField>(field);
        QVERIFY(f);
        f->lineEdit()->clear();
        QTest::keyClicks(f->lineEdit(), text);
    }
    // click() on a disabled button does nothing and reports nothing, so the enabled state is
    // checked first and a failure names the button. The click's direct handlers have run by the
    // time this returns.
    void press(const char *name)
    {
        auto *button = find<QAbstractButton>(name);
        QVERIFY2(button, name);
        QVERIFY2(button->isEnabled(), name);
        button->click();
    }
    // Gives an empty string while no bar is showing, so a test can poll it with QTRY_COMPARE
    // before the message has come.
    QString snack()
    {
        auto *bar = ui::SnackBarHost::of(&window)->current();
        return bar ? bar->text() : QString();
    }
    // Asks whether a sheet object exists under the window, not whether it can be seen. It turns
    // false when the sheet is destroyed, which can be after the press that closed it, so tests
    // wait for it with QTRY_VERIFY.
    bool sheetOpen() { return window.findChild<ui::BottomSheet *>() != nullptr; }
    // A dialog that exists but is hidden counts as absent. Wait for a non-null result before using
    // the pointer, as the credit tests do.
    QWidget *dialog(const char *name)
    {
        QWidget *found = window.findChild<QWidget *>(QLatin1String(name));
        return found && found->isVisible() ? found : nullptr;
    }
};

} // namespace

// Every test builds its own Host, so no customer or open sheet passes from one test, or one data
// row, to the next. QtTest matches a test with its rows by the "_data" ending of the name.
class TestKhataSheets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    // The typed amount has no sign; the tick box supplies it. "500" is stored as 500.0 when ticked
    // and as -500.0 when not, and an empty field counts as 0.
    void addingStoresTheSignedOpeningBalance_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("owes");
        QTest::addColumn<double>("stored");
        QTest::newRow("owes 500") << "500" << true << 500.0;
        QTest::newRow("advance 500") << "500" << false << -500.0;
        QTest::newRow("empty") << "" << true << 0.0;
    }

    void addingStoresTheSignedOpeningBalance()
    {
        QFETCH(QString, typed);
        QFETCH(bool, owes);
        QFETCH(double, stored);
        Host h;
        AddCustomerModal::show(&h.window, h.shop.scope());
        h.type("customerNameField", QStringLiteral("  Ravi Kumar "));
        h.type("customerPhoneField", QStringLiteral("98765"));
        h.type("customerBalanceField", typed);
        h.find<QCheckBox>("customerOwesCheck")->setChecked(owes);
        saveScreenshot(&h.window, QStringLiteral("khata_sheet_add_customer"));
        h.press("customerSubmitButton");
        QTRY_COMPARE(h.snack(), QStringLiteral("Customer added successfully"));
        QTRY_VERIFY(!h.sheetOpen());
        auto &customers = customersProvider(h.shop.scope());
        // The result is kept in a local so that it lives to the end of the test, while the
        // customer list is polled below.
        const auto watch = customers.watch();
        // The order of the conditions matters: hasData() comes first, so the list is not read
        // before it has arrived. The shop is new for each row, so exactly one customer is
        // expected.
        QTRY_VERIFY(customers.value().hasData() && customers.value().value().size() == 1);
        const CustomerModel c = customers.value().value().front();
        // The spaces around the typed name are gone: "  Ravi Kumar " is stored as "Ravi Kumar".
        QCOMPARE(c.name(), QStringLiteral("Ravi Kumar"));
        QCOMPARE(c.phone(), QStringLiteral("98765"));
        QCOMPARE(c.balance(), Money::fromRupees(stored));
        // The address was never filled in, and it reads back as absent.
        QVERIFY(!c.address());
    }

    // Needs three kinds of customer: Ravi with an advance and a phone, Amit with the phone that
    // Ravi's edit will collide with, and one without a phone, so that saving Asha without one
    // makes a second blank.
    void formRules()
    {
        Host h;
        const QString ravi = h.shop.addCustomer(QStringLiteral("Ravi"), -300, QStringLiteral("9876543210"));
        h.shop.addCustomer(QStringLiteral("Amit"), 0, QStringLiteral("9000000000"));
        h.shop.addCustomer(QStringLiteral("No phone"), 0);

        // A one-letter name is refused under the field, in the room the field keeps for it: the
        // sheet moves nothing as the message comes.
        AddCustomerModal::show(&h.window, h.shop.scope());
        // The opening animation must be over first, or the sheet's own movement would be counted
        // as controls moved by the error message.
        QVERIFY(test::waitForAnimations(&h.window));
        // Three characters are typed but one is left after trimming, so the minimum of 2 is
        // measured on the trimmed name.
        h.type("customerNameField", QStringLiteral(" A "));
        const QStringList moved = test::walk::controlsMoved(h.find("addCustomerModal"), [&] { h.press("customerSubmitButton"); });
        QVERIFY2(moved.isEmpty(), qPrintable(moved.join(QStringLiteral("; "))));
        QCOMPARE(h.find<AppTextField>("customerNameField")->errorText(), QStringLiteral("Name must be at least 2 characters"));
        // A phone that another customer has is refused; an empty one never is.
        h.type("customerNameField", QStringLiteral("Asha"));
        h.type("customerPhoneField", QStringLiteral("9876543210"));
        h.press("customerSubmitButton");
        QTRY_COMPARE(h.snack(), QStringLiteral("A customer with this phone number already exists"));
        QVERIFY(h.sheetOpen());
        h.type("customerPhoneField", QString());
        h.press("customerSubmitButton");
        QTRY_VERIFY(!h.sheetOpen());

        // Editing an advance of 300: shown as 300.0, unticked, not typeable; saved unchanged.
        const CustomerModel opened = *h.shop.read(ravi);
        AddCustomerModal::show(&h.window, h.shop.scope(), opened);
        QTRY_VERIFY(h.find("customerBalanceField"));
        // The field shows the size of the balance and the box its sign, so -300 appears as "300.0"
        // with the box unticked.
        QCOMPARE(h.find<AppTextField>("customerBalanceField")->text(), QStringLiteral("300.0"));
        QVERIFY(h.find<AppTextField>("customerBalanceField")->lineEdit()->isReadOnly());
        QVERIFY(!h.find<QCheckBox>("customerOwesCheck")->isChecked());
        saveScreenshot(&h.window, QStringLiteral("khata_sheet_edit_customer"));
        h.type("customerPhoneField", QStringLiteral("9000000000"));
        h.press("customerSubmitButton");
        QTRY_COMPARE(h.snack(), QStringLiteral("A customer with this phone number already exists"));
        // Ravi's own number must be accepted although it is already stored: the duplicate check
        // leaves out the customer being edited.
        h.type("customerPhoneField", QStringLiteral("9876543210"));
        h.press("customerSubmitButton");
        QTRY_VERIFY(!h.sheetOpen());
        QCOMPARE(h.shop.read(ravi)->balance(), -300.0_rs);

        // Ticking the box turns the advance into a debt of 300.
        AddCustomerModal::show(&h.window, h.shop.scope(), *h.shop.read(ravi));
        QTRY_VERIFY(h.find("customerOwesCheck"));
        // The amount is read-only here, so the box alone changes the sign: the size stays 300 and
        // the balance goes from -300 to 300.
        h.find<QCheckBox>("customerOwesCheck")->setChecked(true);
        h.press("customerSubmitButton");
        QTRY_VERIFY(!h.sheetOpen());
        QCOMPARE(h.shop.read(ravi)->balance(), 300.0_rs);
    }

    // The limit itself is included: 9999.99 is saved without a question, 10000 asks. The question
    // leaves out paise when there are none, so 10000 is shown as "₹10,000" but 10000.01 as
    // "₹10,000.01".
    void creditAsksFromTenThousand_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QString>("shown"); // the amount the question names, to the paisa
        QTest::newRow("9999.99") << "9999.99" << false << "";
        QTest::newRow("10000") << "10000" << true << "₹10,000";
        QTest::newRow("10000.01") << "10000.01" << true << "₹10,000.01";
    }

    void creditAsksFromTenThousand()
    {
        QFETCH(QString, typed);
        QFETCH(bool, asks);
        QFETCH(QString, shown);
        Host h;
        const QString id = h.shop.addCustomer(QStringLiteral("Ravi"), 0);
        GiveUdhaarModal::show(&h.window, h.shop.scope(), *h.shop.read(id));
        h.type("udhaarAmountField", typed);
        h.press("giveUdhaarButton");
        if (asks) {
            QTRY_VERIFY(h.dialog("largeCreditDialog"));
            QCOMPARE(h.dialog("largeCreditDialog")->findChild<QLabel *>("largeCreditDialogText")->text(),
                     QStringLiteral("You are about to give ") + shown + QStringLiteral(" credit to ") + ui::isolated(QStringLiteral("Ravi"))
                         + QStringLiteral(".\n\nAre you sure?"));
            h.dialog("largeCreditDialog")->findChild<QPushButton *>("largeCreditDialogConfirm")->click();
        }
        // This also covers the row that must not ask: an unexpected question would hold the sheet
        // open and the wait would time out.
        QTRY_VERIFY(!h.sheetOpen());
        // The customer starts at 0, so the new balance equals the credit. The expected amount is
        // parsed from the typed text, not passed through a double.
        QCOMPARE(h.shop.read(id)->balance(), Money::fromText(typed));
        const auto entries = h.shop.entriesOf(id);
        QCOMPARE(entries.size(), std::size_t(1));
        // A note field left untouched is stored as this default text.
        QCOMPARE(entries.front().data().value("note").toString(), QStringLiteral("Credit given"));
    }

    void creditQuestionDeclinedKeepsEverything()
    {
        Host h;
        const QString id = h.shop.addCustomer(QStringLiteral("Ravi"), -300);
        GiveUdhaarModal::show(&h.window, h.shop.scope(), *h.shop.read(id));
        QTRY_VERIFY(h.find("udhaarQuick3"));
        QVERIFY(!h.find<AppButton>("giveUdhaarButton")->isEnabled());
        h.press("udhaarQuick3");
        // Typed directly because type() would clear the field first. The quick button has put in
        // "2000", and the added "0" makes "20000", so typing carries on after the quick amount.
        QTest::keyClicks(h.find<AppTextField>("udhaarAmountField")->lineEdit(), QStringLiteral("0"));
        QCOMPARE(h.find<AppTextField>("udhaarAmountField")->text(), QStringLiteral("20000"));
        h.type("udhaarAmountField", QStringLiteral("500"));
        // The advance is used up first: -300 + 500 leaves ₹200 owed.
        QVERIFY(h.find<QLabel>("udhaarNewBalance")->text().contains(QStringLiteral("₹200")));
        h.type("udhaarNoteField", QStringLiteral("  "));
        saveScreenshot(&h.window, QStringLiteral("khata_sheet_give_udhaar"));
        h.type("udhaarAmountField", QStringLiteral("20000"));
        h.press("giveUdhaarButton");
        QTRY_VERIFY(h.dialog("largeCreditDialog"));
        h.dialog("largeCreditDialog")->findChild<QPushButton *>("largeCreditDialogCancel")->click();
        QTRY_VERIFY(!h.dialog("largeCreditDialog"));
        // Declining goes back to the sheet with the amount still in place and no entry written, so
        // the user can correct it and try again.
        QVERIFY(h.sheetOpen());
        QCOMPARE(h.find<AppTextField>("udhaarAmountField")->text(), QStringLiteral("20000"));
        QVERIFY(h.shop.entriesOf(id).empty());
        // A note of spaces is stored with its spaces.
        h.type("udhaarAmountField", QStringLiteral("500"));
        h.press("giveUdhaarButton");
        QTRY_VERIFY(!h.sheetOpen());
        QCOMPARE(h.shop.entriesOf(id).front().data().value("note").toString(), QStringLiteral("  "));
        QTRY_COMPARE(h.snack(), QStringLiteral("Udhaar of ₹500 given to Ravi"));
    }

    void paymentRules()
    {
        Host h;
        const QString id = h.shop.addCustomer(QStringLiteral("Ravi"), 1500);
        RecordPaymentModal::show(&h.window, h.shop.scope(), *h.shop.read(id));
        // One paisa above the 1500 owed. The button stays enabled and the refusal comes on the
        // press, before any entry is written.
        h.type("paymentAmountField", QStringLiteral("1500.01"));
        h.press("recordPaymentButton");
        QTRY_COMPARE(h.snack(), QStringLiteral("Amount exceeds customer balance"));
        QVERIFY(h.shop.entriesOf(id).empty());
        h.type("paymentAmountField", QStringLiteral("200"));
        // Colour and amount are matched as one string, so the red must belong to this figure: 1500
        // - 200 = 1300.
        QVERIFY(h.find<QLabel>("paymentNewBalance")->text().contains(QStringLiteral("#ef4444\">₹1,300")));
        h.press("paymentModeUpi");
        h.type("paymentNoteField", QStringLiteral("Partial payment"));
        saveScreenshot(&h.window, QStringLiteral("khata_sheet_record_payment"));
        h.press("recordPaymentButton");
        QTRY_VERIFY(!h.sheetOpen());
        QTRY_COMPARE(h.snack(), QStringLiteral("Payment of ₹200 recorded"));
        auto entry = h.shop.entriesOf(id).front().data();
        // The stored note is the payment mode, a colon and the typed text; the mode is also kept
        // in a field of its own.
        QCOMPARE(entry.value("note").toString(), QStringLiteral("upi: Partial payment"));
        QCOMPARE(entry.value("paymentMode").toString(), QStringLiteral("upi"));
        QCOMPARE(h.shop.read(id)->balance(), 1300.0_rs);
    }

    // The balance after the payment: still owed in the debt colour, settled (exactly nothing
    // left, paise included) or paid beyond it in the paid colour.
    void paymentNewBalanceColour_data()
    {
        QTest::addColumn<double>("balance");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("owed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("part paid") << 1500.0 << "200" << true << "₹1,300";
        QTest::newRow("settled") << 1500.0 << "1500" << false << "₹0";
        QTest::newRow("settled to the paisa") << 1500.5 << "1500.50" << false << "₹0";
        // Owed, and shown as owed: a paisa, never a red "₹0".
        QTest::newRow("a paisa left") << 1500.5 << "1500.49" << true << "₹0.01";
        QTest::newRow("paid beyond") << 1500.0 << "1600" << false << "-₹100";
    }

    // Only the preview is tested and nothing is recorded, which is why an amount above the balance
    // can be shown here although paymentRules has it refused on the press.
    void paymentNewBalanceColour()
    {
        QFETCH(double, balance);
        QFETCH(QString, amount);
        QFETCH(bool, owed);
        QFETCH(QString, shown);
        Host h;
        const QString id = h.shop.addCustomer(QStringLiteral("Ravi"), balance);
        RecordPaymentModal::show(&h.window, h.shop.scope(), *h.shop.read(id));
        h.type("paymentAmountField", amount);
        auto *newBalance = h.find<QLabel>("paymentNewBalance");
        QVERIFY(newBalance && newBalance->isVisible());
        const QColor colour = owed ? khata::debtRed() : khata::paidGreen();
        // The match runs up to the closing tag, so a label showing "₹0.01" cannot pass for "₹0".
        QVERIFY2(newBalance->text().contains(QStringLiteral("color:") + colour.name() + QStringLiteral("\">") + shown + QStringLiteral("</b>")),
                 qPrintable(newBalance->text()));
    }

    // Each sheet taken away while its write runs: the write ends and the window says so;
    // nothing reaches the sheet that is gone.
    void closingTheSheetsWhileTheyWrite()
    {
        Host h;
        const QString id = h.shop.addCustomer(QStringLiteral("Ravi"), 1500);
        // delete destroys the sheet at once, with no return to the event loop after the press, so
        // the rest of the write has to finish without it.
        const auto closeSheet = [&h] { delete h.window.findChild<ui::BottomSheet *>(); };

        GiveUdhaarModal::show(&h.window, h.shop.scope(), *h.shop.read(id));
        h.type("udhaarAmountField", QStringLiteral("100"));
        h.press("giveUdhaarButton");
        closeSheet();
        // The write is waited for by its task name, since the sheet is no longer there to show
        // that it ended. The balance then becomes 1500 + 100 = 1600.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Give udhaar")), 0);
        QTRY_COMPARE(h.shop.read(id)->balance(), 1600_rs);

        RecordPaymentModal::show(&h.window, h.shop.scope(), *h.shop.read(id));
        h.type("paymentAmountField", QStringLiteral("200"));
        h.press("recordPaymentButton");
        closeSheet();
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Record payment")), 0);
        QTRY_COMPARE(h.shop.read(id)->balance(), 1400_rs);
        // The bar belongs to the window, not the sheet, so the message still has a place to
        // appear.
        QTRY_COMPARE(h.snack(), QStringLiteral("Payment of ₹200 recorded"));
    }

    // The balance has paise, and another device took a payment after the sheet opened.
    void fullAmountIsTheExactLiveBalance()
    {
        Host h;
        const QString id = h.shop.addCustomer(QStringLiteral("Ravi"), 1500.1);
        RecordPaymentModal::show(&h.window, h.shop.scope(), *h.shop.read(id));
        QTRY_VERIFY(h.find("paymentQuick3"));
        h.press("paymentQuick3");
        QCOMPARE(h.find<AppTextField>("paymentAmountField")->text(), QStringLiteral("1500.10"));
        // This payment goes straight to the service, past the open sheet, which was given a
        // customer owing 1500.10. Its current balance must still follow down to 1000.10.
        h.shop.fx.run(h.shop.service().recordPayment(id, std::nullopt, QStringLiteral("cash"), 500_rs));
        auto *sheet = h.find<RecordPaymentModal>("recordPaymentModal");
        QTRY_COMPARE(sheet->currentBalance(), 1000.10_rs);
        h.press("recordPaymentButton");
        // The field keeps the 1500.10 put in earlier, now more than the 1000.10 owed, so the press
        // is refused: the limit follows the live balance, not the one at opening.
        QTRY_COMPARE(h.snack(), QStringLiteral("Amount exceeds customer balance"));
        // The mode is switched away and back, so the last choice has to count: the entry checked
        // at the end must say "cash".
        h.press("paymentModeUpi");
        h.press("paymentModeCash");
        h.press("paymentQuick3");
        QCOMPARE(h.find<AppTextField>("paymentAmountField")->text(), QStringLiteral("1000.10"));
        h.press("recordPaymentButton");
        QTRY_VERIFY(!h.sheetOpen());
        QCOMPARE(h.shop.read(id)->balance(), 0.0_rs);
        // Two entries are expected, the 500 from the service and the 1000.10 from the sheet; the
        // refused press added none. Without a typed note, the mode alone is the note.
        QCOMPARE(h.shop.entriesOf(id).size(), std::size_t(2));
        for (const auto &e : h.shop.entriesOf(id))
            QCOMPARE(e.data().value("note").toString(), QStringLiteral("cash"));
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included here, after the
// class.
QTEST_MAIN(TestKhataSheets)
#include "tst_khata_sheets.moc"
