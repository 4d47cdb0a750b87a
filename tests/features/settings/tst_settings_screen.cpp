// The settings page: the tab from the route, Save, the printer choice, the billing tab's GST
// switch and UPI QR code, the account deletion's check and the logo address.

#include "core/services/payment_link_service.h"
#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"
#include "core/services/image_service.h"
#include "core/services/offline_storage_service.h"
#include "platform/clock/clock.h"
#include "core/services/printer_storage.h"
#include "core/services/sync_settings_service.h"
#include "core/services/sync_status_service.h"
#include "platform/storage/storage_client.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/screens/settings_form.h"
#include "features/settings/screens/settings_tabs.h"
#include "features/settings/screens/settings_web_screen.h"
#include "features/settings/screens/theme_settings_screen.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "platform/async/async.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/engine.h"
#include "platform/os/desktop.h"
#include "platform/ui/qr_code_view.h"
#include "platform/ui/snack_bar.h"
#include "router/app_router.h"
#include "router/route_table.h"
#include "router/session_gate.h"
#include "support/test_database.h"
#include "support/scoped_theme.h"
#include "support/fake_print_system.h"
#include "support/limited_fields.h"
#include "support/test_env.h"
#include "support/waits.h"

#include "../auth/session_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QComboBox>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSemaphore>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include <ZXing/ReadBarcode.h>

using namespace tolvex;
using test::kPassword;
using test::SessionFixture;

namespace {

// Only the file's base name reaches the helper: completeBaseName drops any directory and the last
// suffix, so "theme_settings_390.png" is passed on as "theme_settings_390".
void saveShot(QWidget *widget, const QString &file)
{
    test::saveScreenshot(widget, QFileInfo(file).completeBaseName());
}

// A signed-in shop whose settings routes run in a real window. The order of the members matters:
// the printers are installed into f's scope, and the router takes the gate, so f must come first.
// They are destroyed in reverse, the window first and the session last, which keeps the scope that
// the pages refer to alive until the pages' owners have gone.
struct ScreenFixture {
    SessionFixture f;
    test::FakePrintSystem &printers = test::FakePrintSystem::installIn(f.scope());
    QString uid;
    // The gate holds a function, not a copy of the state: each call reads the session as it is
    // then, so a sign-out during a test is seen. The function captures this, which ties the gate
    // to a fixture that stays where it was built.
    SessionGate gate{[this] {
        return SessionView{.isLoggedIn = f.state().isLoggedIn, .isShopSetupComplete = f.state().isShopSetupComplete};
    }};
    // Empty until the constructor's end, because the route table can be filled only once the scope
    // has its user.
    std::unique_ptr<AppRouter> router;
    QWidget window;

    // The default width gives the wide layout, which starts at 1024; a narrower width gives the
    // phone layout. The steps run in order: printers, account, stored profile, session, and then
    // the routes, so that a page opened by a test finds all of them in place.
    explicit ScreenFixture(int width = 1280)
    {
        printers.addPrinter(QStringLiteral("Counter"));
        printers.addPrinter(QStringLiteral("Office"));
        uid = f.accounts().createAccount(QStringLiteral("asha@shop.in"), kPassword);
        async::runSync(f.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), kPassword));
        // The tests lean on these values: the owner's name is later extended to "Asha Rao Devi",
        // and the export must contain "Asha General Store". The profile is stored before the
        // session signs in, and isShopSetupComplete marks a shop that has finished its setup.
        docdb::Map profile{{QStringLiteral("shopName"), QStringLiteral("Asha General Store")},
                           {QStringLiteral("ownerName"), QStringLiteral("Asha Rao")},
                           {QStringLiteral("phone"), QStringLiteral("9876543210")},
                           {QStringLiteral("email"), QStringLiteral("asha@shop.in")},
                           {QStringLiteral("isShopSetupComplete"), true}};
        async::runSync(f.db().doc(QStringLiteral("users/") + uid).set(test::registeredProfile(std::move(profile))));
        f.run(f.session().signIn(QStringLiteral("asha@shop.in"), kPassword));
        f.settle();
        // The user reaches the provider asynchronously, so the sign-in's return is not enough.
        // Waiting here keeps a page from being built before there is a profile to fill its fields.
        QVERIFY(QTest::qWaitFor([this] { return f.scope().get<CurrentUserProvider>().value().has_value(); }, test::kWaitMs));
        RouteTable table;
        // The route functions are kept in the table that the router takes over and run later, at
        // each navigation. They copy this pointer, which stays good because f outlives the router.
        state::AppScope *scope = &f.scope();
        // Empty pages that serve as places to go: "/billing" is where tests leave the settings
        // for, and "/login" is where the deletion of the account ends.
        for (const QString &pattern : {QStringLiteral("/billing"), QStringLiteral("/dashboard"), QStringLiteral("/login")}) {
            RouteDef plain;
            plain.pattern = pattern;
            plain.build = [](const RouteContext &) { return new QWidget; };
            table.add(plain);
        }
        // The literal path is added ahead of "/settings/:tab", a pattern that could also read
        // "theme" as the name of a tab.
        RouteDef theme;
        theme.pattern = QStringLiteral("/settings/theme");
        theme.build = [scope](const RouteContext &c) { return new ThemeSettingsScreen(*scope, *c.router); };
        table.add(theme);
        RouteDef settings;
        settings.pattern = QStringLiteral("/settings/:tab");
        settings.kind = PageKind::NoTransition;
        // The tab's name is handed over as it stands in the address. The screen itself decides
        // what an unknown name means, which tabFromRoute checks.
        settings.build = [scope](const RouteContext &c) { return new SettingsWebScreen(*scope, *c.router, c.param(QStringLiteral("tab"))); };
        table.add(settings);
        RouteDef redirect;
        redirect.pattern = QStringLiteral("/settings");
        redirect.redirectTo = QStringLiteral("/settings/general");
        table.add(redirect);
        router = std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; });
        auto *layout = new QVBoxLayout(&window);
        // Without margins the page is as wide as the window, so a window of 1024 or 1023 pixels
        // tests exactly the two sides of the layout's limit.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.resize(width, 900);
        window.show();
    }

    // Goes to a location and waits until the screen has built its scroll area, so that callers may
    // look for controls at once. The result is null when the page reached is not the settings
    // screen.
    SettingsWebScreen *open(const QString &location)
    {
        router->go(location);
        QCoreApplication::processEvents();
        auto *screen = qobject_cast<SettingsWebScreen *>(router->currentPage());
        if (screen) {
            const bool built = QTest::qWaitFor([&] { return screen->findChild<QWidget *>(QStringLiteral("settingsScroll")) != nullptr; }, test::kWaitMs);
            // QVERIFY contains a plain return, which does not compile in a function with a result.
            // Calling qVerify directly records the failure and still lets the screen be returned.
            QTest::qVerify(built, "built", "the screen builds its content", __FILE__, __LINE__); // fails the test, goes on
        }
        return screen;
    }
    // Searches the current page only and needs that page to be the settings screen, since the
    // result of the cast is used unchecked. A control that the present tab or layout does not have
    // gives null. Dialogs are looked up from the window instead.
    template<typename T>
    T *find(const QString &name)
    {
        return qobject_cast<SettingsWebScreen *>(router->currentPage())->findChild<T *>(name);
    }
    // The text of the message now showing, or an empty string when there is none. Tests clear the
    // host before repeating an action, since a message left from the first attempt would otherwise
    // satisfy the next wait at once.
    QString snack()
    {
        auto *bar = ui::SnackBarHost::of(&window)->current();
        return bar ? bar->text() : QString();
    }
};

// A real encoded picture, 40 by 40 pixels in one colour. Different colours give different bytes,
// so successive uploads in a test are different pictures.
QByteArray pngBytes(QColor colour)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Whether the storage object behind a download address is still there.
bool stored(ScreenFixture &fx, const QString &address)
{
    // An address that does not lead to a storage object, such as an empty one, counts as not
    // stored.
    const auto path = storage::StorageClient::objectPathOf(QUrl(address));
    if (!path)
        return false;
    // The lookup of the metadata reports a missing object by throwing. Any other failure also ends
    // up as false, so a true answer is the one that proves the object is there.
    try {
        async::runSync(fx.f.accounts().storage().getMetadata(*path));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Gives no value both when nobody is signed in and when the profile has no logo. Callers that must
// tell an empty logo from a missing one choose their fallback accordingly.
std::optional<QString> logoOf(ScreenFixture &fx)
{
    const auto user = fx.f.scope().get<CurrentUserProvider>().value();
    return user ? user->shopLogoPath() : std::nullopt;
}

// What a scanner reads from the QR code as painted on screen.
QString scanned(QWidget *qr)
{
    // One byte per pixel matches the Lum format below. QImage pads its rows to four bytes, so a
    // picture 201 pixels wide has rows of 204 bytes; the row length is therefore passed along, or
    // each row would be read shifted. The view points into the image, which has to live until the
    // reading is done.
    const QImage image = qr->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum, int(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    // Nothing readable gives an empty string, which fails the comparison with the expected payment
    // text.
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

// Notes every time a widget of that name is shown, anywhere in the program.
class ShownByName : public QObject {
public:
    // A filter on the application object sees the events of the objects in its thread, whatever
    // window they are in, so even a widget without a parent is noticed. Qt drops the filter when
    // this object is destroyed.
    explicit ShownByName(QString name) : m_name(std::move(name)) { qApp->installEventFilter(this); }
    // Counts showings, not widgets: one that is shown, hidden and shown again counts twice.
    int count = 0;

protected:
    // The name is compared at the moment of showing, so it has to be set on the widget before
    // that. The event is passed on, and the widget behaves as if nobody were watching.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == m_name)
            ++count;
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_name;
};

} // namespace

// Each slot is one test, and a slot ending in _data supplies the rows for the one it is named
// after. Tests that need a page build a ScreenFixture of their own, so they start with a new
// account and printer list. Choices made through static services, such as the sync interval or the
// file picker, are not members of that fixture.
class TestSettingsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tabFromRoute_data()
    {
        // The tab travels as an int because QFETCH needs a type known to Qt's meta-type system,
        // and the enum is not declared there here. An unknown name and one in the wrong case both
        // fall back to the general tab.
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("tab");
        QTest::newRow("general") << "/settings/general" << int(SettingsTab::general);
        QTest::newRow("unknown") << "/settings/xyz" << int(SettingsTab::general);
        QTest::newRow("case-sensitive") << "/settings/Account" << int(SettingsTab::general);
        QTest::newRow("billing") << "/settings/billing" << int(SettingsTab::billing);
        QTest::newRow("hardware") << "/settings/hardware" << int(SettingsTab::hardware);
        QTest::newRow("redirect") << "/settings" << int(SettingsTab::general);
    }
    void tabFromRoute()
    {
        QFETCH(QString, location);
        QFETCH(int, tab);
        ScreenFixture fx;
        SettingsWebScreen *screen = fx.open(location);
        QVERIFY(screen);
        QCOMPARE(int(screen->selectedTab()), tab);
        // The redirect has to change the address too, not only show the right tab, so the router's
        // location is checked for this row alone.
        if (location == QLatin1String("/settings"))
            QCOMPARE(fx.router->location(), QStringLiteral("/settings/general"));
    }

    void saveWritesTrimmedFieldsAcrossTabs()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/billing"));
        auto *shop = fx.find<QLineEdit>(QStringLiteral("billingShopName"));
        QVERIFY(shop);
        // clear() does not emit textEdited, but the typing that follows does, key by key, so the
        // form ends up with the typed text.
        shop->clear();
        QTest::keyClicks(shop, QStringLiteral("  Asha Stores  "));
        auto *upi = fx.find<QLineEdit>(QStringLiteral("billingUpi"));
        QTest::keyClicks(upi, QStringLiteral(" asha@upi "));
        // Another tab keeps the same form.
        fx.open(QStringLiteral("/settings/general"));
        // The spaces are still there: the form holds what was typed, and trimming happens when it
        // is saved. The stored document is compared with "Asha Stores" further down.
        QCOMPARE(fx.find<QLineEdit>(QStringLiteral("generalShopName"))->text(), QStringLiteral("  Asha Stores  "));
        // Emits the signal a pick by the user would emit, with index 1, the entry for USD in this
        // list.
        fx.find<QComboBox>(QStringLiteral("currencyDropdown"))->activated(1);
        fx.open(QStringLiteral("/settings/account"));
        // Save is pressed on a tab that shows none of the edited fields, so what gets stored must
        // come from the shared form and not from the controls on screen.
        QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("settingsSaveButton")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return fx.snack() == QLatin1String("Settings saved successfully!"); }, test::kWaitMs));
        const auto doc = async::runSync(fx.f.db().doc(QStringLiteral("users/") + fx.uid).get());
        QCOMPARE(doc.get(QStringLiteral("shopName")).toString(), QStringLiteral("Asha Stores"));
        QCOMPARE(doc.get(QStringLiteral("upiId")).toString(), QStringLiteral("asha@upi"));
        QCOMPARE(doc.get(QStringLiteral("currency")).toString(), QStringLiteral("USD"));
        // The dotted name reaches into the nested settings map. The footer was not touched in this
        // test and must still be there after a save.
        QCOMPARE(doc.get(QStringLiteral("settings.receiptFooter")).toString(), QStringLiteral("Thank you for shopping!"));
        // The button has to be usable again once the save has ended.
        QVERIFY(fx.find<QPushButton>(QStringLiteral("settingsSaveButton"))->isEnabled());
    }

    void layoutFollowsTheWidthAndKeepsWhatWasTyped()
    {
        ScreenFixture fx(1024);
        SettingsWebScreen *screen = fx.open(QStringLiteral("/settings/general"));
        QVERIFY(screen->isWideLayout());
        QVERIFY(fx.find<QWidget>(QStringLiteral("settingsSideNav")));
        // The cursor stands at the end of the filled field, so the typed text is appended: "Asha
        // Rao" becomes "Asha Rao Devi".
        QTest::keyClicks(fx.find<QLineEdit>(QStringLiteral("generalOwnerName")), QStringLiteral(" Devi"));
        // One pixel below the limit. The side navigation gives way to chips and the controls may
        // be new objects, so they are looked up again after the change instead of being kept from
        // before.
        fx.window.resize(1023, 900);
        QTRY_VERIFY(!screen->isWideLayout());
        QTRY_VERIFY(fx.find<QWidget>(QStringLiteral("settingsTabChips")) && !fx.find<QWidget>(QStringLiteral("settingsSideNav")));
        QCOMPARE(fx.find<QLineEdit>(QStringLiteral("generalOwnerName"))->text(), QStringLiteral("Asha Rao Devi"));
    }

    // Text dropped onto a multi-line field scrolled to its end lands where it was dropped, and
    // the form holds it (Qt's own drop there crashed).
    void aDropOntoAScrolledFieldLandsWhole_data()
    {
        // The form's field is passed as an int and cast back in the test. Each row pairs the name
        // of a control with the form field it must write to; the footer control belongs to the
        // field called terms.
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("bound");
        QTest::newRow("shop address") << "/settings/general" << "generalAddress" << int(SettingsForm::shopAddress);
        QTest::newRow("footer text") << "/settings/billing" << "billingFooter" << int(SettingsForm::terms);
    }
    void aDropOntoAScrolledFieldLandsWhole()
    {
        QFETCH(QString, location);
        QFETCH(QString, field);
        QFETCH(int, bound);
        ScreenFixture fx;
        SettingsWebScreen *screen = fx.open(location);
        auto *edit = fx.find<QPlainTextEdit>(field);
        QVERIFY(edit);
        // The field may lie below the visible part of the page, where a drop would not reach it.
        screen->findChild<QScrollArea *>(QStringLiteral("settingsScroll"))->ensureWidgetVisible(edit);
        test::checkDropOntoScrolledField(edit);
        // A failed check inside the helper returns from the helper alone, so this test has to stop
        // by itself.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(screen->form().text(SettingsForm::Field(bound)), edit->toPlainText());
    }

    void saveWithNobodySignedInFails()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/general"));
        // The sign-out comes while the page is open: the form is still filled and Save can still
        // be pressed, and the failure has to reach the owner as a message.
        async::runSync(fx.f.identity().signOut());
        auto *save = fx.find<QPushButton>(QStringLiteral("settingsSaveButton"));
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return fx.snack() == QLatin1String("Failed to save settings"); }, test::kWaitMs));
    }

    void languageChoice()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/hardware"));
        auto *language = fx.find<QComboBox>(QStringLiteral("languageDropdown"));
        QCOMPARE(language->currentText(), QStringLiteral("English"));
        // Emitting the signal does not move the drop-down's own index. The Hindi text checked
        // below can therefore appear only if the page follows the changed setting.
        language->activated(1);
        QCOMPARE(settingsProvider(fx.f.scope()).value().languageCode(), QStringLiteral("hi"));
        QCOMPARE(language->currentText(), QStringLiteral("हिंदी"));
        // Puts English back, because the wheel test further on expects the language code "en".
        settingsProvider(fx.f.scope()).notifier().setLanguage(QStringLiteral("en"));
    }

    void printerChoices()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/hardware"));
        auto *combo = fx.find<QComboBox>(QStringLiteral("printerDropdown"));
        // The printers are listed asynchronously. Three entries are "None" and the two printers
        // the fixture added, at indexes 1 and 2.
        QVERIFY(QTest::qWaitFor([&] { return combo->count() == 3; }, test::kWaitMs));
        QCOMPARE(combo->currentText(), QStringLiteral("None"));
        QCOMPARE(fx.find<QLabel>(QStringLiteral("printerStatusBadge"))->text(), QStringLiteral("● Not connected"));
        QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("testPrintButton")), Qt::LeftButton);
        QCOMPARE(fx.snack(), QStringLiteral("No printer selected"));

        combo->activated(1); // Counter
        // The choice is written to storage asynchronously, so the stored type is awaited first;
        // the name, the text and the badge are compared after that.
        QVERIFY(QTest::qWaitFor([&] { return PrinterStorage::getPrinterType() == QLatin1String("usb"); }, test::kWaitMs));
        QCOMPARE(PrinterStorage::getUsbPrinterName(), QStringLiteral("Counter"));
        QCOMPARE(combo->currentText(), QStringLiteral("Counter"));
        QCOMPARE(fx.find<QLabel>(QStringLiteral("printerStatusBadge"))->text(), QStringLiteral("● Connected"));
        ui::SnackBarHost::of(&fx.window)->clear();
        QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("testPrintButton")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return fx.snack() == QLatin1String("Test print sent!"); }, test::kWaitMs));
        // One accepted job, and the count must still be one at the end, after "None" has been
        // chosen.
        QCOMPARE(fx.printers.accepted.size(), 1);

        // A chosen printer that the system no longer lists stays offered, after the listed ones.
        fx.printers.installed.clear();
        fx.printers.addPrinter(QStringLiteral("Office"));
        fx.open(QStringLiteral("/settings/general"));
        // The pointer turns null when the page is deleted. Changing the tab would not be enough
        // here, because the next hardware tab must belong to a new screen.
        QPointer<QWidget> left = fx.router->currentPage();
        fx.router->go(QStringLiteral("/billing"));
        QTRY_VERIFY(!left); // the settings screen is gone: the next one reads the printers anew
        fx.open(QStringLiteral("/settings/hardware"));
        combo = fx.find<QComboBox>(QStringLiteral("printerDropdown"));
        // The count alone proves nothing, since it was three before as well. Office at index 1
        // shows that the new listing has arrived: "None", Office, and then the kept Counter.
        QVERIFY(QTest::qWaitFor([&] { return combo->count() == 3 && combo->itemText(1) == QLatin1String("Office"); }, test::kWaitMs));
        QCOMPARE(combo->itemText(2), QStringLiteral("Counter"));

        // None forgets the raw printer: nothing more prints on it.
        combo->activated(0);
        QVERIFY(QTest::qWaitFor([&] { return PrinterStorage::getUsbPrinterName().isEmpty(); }, test::kWaitMs));
        // The type goes back to "system" together with the emptied name, so no half of the old
        // choice remains.
        QCOMPARE(PrinterStorage::getPrinterType(), QStringLiteral("system"));
        QCOMPARE(combo->currentText(), QStringLiteral("None"));
        ui::SnackBarHost::of(&fx.window)->clear();
        QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("testPrintButton")), Qt::LeftButton);
        QCOMPARE(fx.snack(), QStringLiteral("No printer selected"));
        QCOMPARE(fx.printers.accepted.size(), 1);
    }

    void upiQrFollowsTheField()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/billing"));
        auto *upi = fx.find<QLineEdit>(QStringLiteral("billingUpi"));
        auto *badge = fx.find<QLabel>(QStringLiteral("upiActiveBadge"));
        auto *qr = fx.find<ui::QrCodeView>(QStringLiteral("upiQrCode"));
        // isHidden tells only whether the widget itself was hidden, while isVisible also needs its
        // parents to be on screen. The QR code's check is thus the stronger one when it is
        // expected to show.
        QVERIFY(badge->isHidden() && !qr->isVisible());
        // Spaces alone are not a UPI address. With the next keys the field holds "  asha@upi ",
        // and the code must be made from the trimmed "asha@upi".
        QTest::keyClicks(upi, QStringLiteral("  "));
        QVERIFY(badge->isHidden());
        QTest::keyClicks(upi, QStringLiteral("asha@upi "));
        QVERIFY(!badge->isHidden() && qr->isVisible());
        auto *shop = fx.find<QLineEdit>(QStringLiteral("billingShopName"));
        shop->clear();
        // clear() changes the text without emitting textEdited, so the signal is sent by hand to
        // let the page notice the emptied name.
        shop->textEdited(QString());
        QCOMPARE(qr->text(), PaymentLinkService::generateUpiQrData(QString(), QStringLiteral("asha@upi")));
        // Without a shop name the payment text leaves the name out altogether, instead of carrying
        // an empty "pn=", and it must still be possible to encode it.
        QVERIFY(!qr->text().contains(QLatin1String("pn=")));
        QVERIFY(!ui::QrMatrix::encode(qr->text()).isEmpty());
        QTest::keyClicks(shop, QStringLiteral("Asha Stores"));
        QVERIFY(qr->text().contains(QLatin1String("pn=Asha")));
        // Reads the code back from the painted pixels, which also covers the drawing: size,
        // margins and contrast, not just the text held by the widget.
        QCOMPARE(scanned(qr), PaymentLinkService::generateUpiQrData(QStringLiteral("Asha Stores"), QStringLiteral("asha@upi")));
        saveShot(&fx.window, QStringLiteral("settings_billing_upi_1280.png"));
        upi->clear();
        upi->textEdited(QString());
        QVERIFY(badge->isHidden());
    }

    void gstSwitchWritesAtOnce()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/billing"));
        auto *gst = fx.find<QCheckBox>(QStringLiteral("gstSwitch"));
        QVERIFY(gst->isChecked());
        gst->click();
        // The switch turns only when the write has gone through, as the failure test below shows,
        // so the document may be read right after this wait. Save is not pressed at any point.
        QVERIFY(QTest::qWaitFor([&] { return !gst->isChecked(); }, test::kWaitMs));
        const auto doc = async::runSync(fx.f.db().doc(QStringLiteral("users/") + fx.uid).get());
        QCOMPARE(doc.get(QStringLiteral("settings.gstEnabled")).toBool(), false);
    }

    void gstFailureKeepsTheSwitch()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/billing"));
        auto *gst = fx.find<QCheckBox>(QStringLiteral("gstSwitch"));
        // With the profile document gone from the server, the write of the setting fails.
        fx.f.serverRemove(QStringLiteral("users/") + fx.uid);
        gst->click();
        QVERIFY(gst->isChecked()); // it does not move ahead of the write
        QVERIFY(QTest::qWaitFor([&] { return fx.snack() == QLatin1String("Failed to update GST setting"); }, test::kWaitMs));
        QVERIFY(gst->isChecked());
        // The profile held in memory must agree with the switch; otherwise other pages would
        // reckon without GST after a failed change.
        QVERIFY(fx.f.scope().get<CurrentUserProvider>().value()->settings().gstEnabled());
    }

    void logoChangesDeleteTheOldPictureOnlyAfterTheProfileWrite()
    {
        ScreenFixture fx;
        SettingsWebScreen *screen = fx.open(QStringLiteral("/settings/general"));
        QColor next = Qt::red;
        // The picker stands in for the file dialog. It reads the colour at each call, so assigning
        // next is enough to choose a different picture.
        ImageService::setFilePicker([&next]() -> std::optional<QByteArray> { return pngBytes(next); });
        SettingsForm &form = screen->form();

        // runSync returns when the whole upload has ended, including the profile write, so the
        // checks below need no waiting.
        async::runSync(SettingsForm::pickShopLogo(&form));
        QCOMPARE(fx.snack(), QStringLiteral("Shop logo updated!"));
        const QString first = logoOf(fx).value_or(QString());
        QVERIFY(first.startsWith(QLatin1String("http")) && stored(fx, first));

        // Replaced: the profile names the new picture and only then the old one goes.
        next = Qt::blue;
        async::runSync(SettingsForm::pickShopLogo(&form));
        const QString second = logoOf(fx).value_or(QString());
        // The new picture gets an address of its own. Were it stored over the old one, the old
        // picture would be lost before the profile write could be known to succeed.
        QVERIFY(second != first && stored(fx, second));
        QVERIFY(!stored(fx, first));

        // A profile write that fails leaves the logo the profile names in place and working.
        fx.f.serverRemove(QStringLiteral("users/") + fx.uid);
        next = Qt::green;
        ui::SnackBarHost::of(&fx.window)->clear();
        async::runSync(SettingsForm::pickShopLogo(&form));
        QCOMPARE(fx.snack(), QStringLiteral("Failed to update logo"));
        QCOMPARE(logoOf(fx).value_or(QString()), second);
        QVERIFY(stored(fx, second));
        // The flag must be cleared on the failing path too, or the form would go on saying that an
        // upload runs.
        QVERIFY(!form.isUploadingLogo());

        ui::SnackBarHost::of(&fx.window)->clear();
        // Removing follows the same order as replacing: the profile write comes first, and as it
        // fails here the picture has to remain.
        async::runSync(SettingsForm::removeShopLogo(&form));
        QCOMPARE(fx.snack(), QStringLiteral("Failed to remove logo"));
        QVERIFY(stored(fx, second));
    }

    void logoRemoval()
    {
        ScreenFixture fx;
        SettingsWebScreen *screen = fx.open(QStringLiteral("/settings/general"));
        ImageService::setFilePicker([]() -> std::optional<QByteArray> { return pngBytes(Qt::red); });
        async::runSync(SettingsForm::pickShopLogo(&screen->form()));
        const QString logo = logoOf(fx).value_or(QString());
        QVERIFY(stored(fx, logo));
        ui::SnackBarHost::of(&fx.window)->clear();
        QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("logoRemoveButton")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return fx.snack() == QLatin1String("Logo removed"); }, test::kWaitMs));
        // The fallback "x" makes a missing logo fail the comparison: the profile must hold an
        // empty logo, which is different from having no value.
        QCOMPARE(logoOf(fx).value_or(QStringLiteral("x")), QString());
        QVERIFY(!stored(fx, logo));
        QVERIFY(fx.find<QPushButton>(QStringLiteral("logoUploadButton"))->isEnabled());
    }

    void syncCardShowsTheRealState()
    {
        ScreenFixture fx;
        async::runSync(SyncSettingsService::initialize());
        // A short limit lets the attempt without a network fail within the test's waiting time.
        SyncSettingsService::setSyncTimeout(std::chrono::milliseconds(100));
        // Nothing waiting, before any "Sync Now": up to date, synced as of now (it read
        // "Up to date" beside "Last synced: Never").
        const Timestamp opened = Timestamp::fromLocalDate(QDate(2026, 3, 5), QTime(10, 15));
        // The clock stands still at 10:15 on 5 March 2026, so "Just now" and the printed times do
        // not depend on when the test runs.
        ScopedFixedClock clock(opened);
        fx.open(QStringLiteral("/settings/hardware"));
        QTRY_COMPARE(fx.find<QLabel>(QStringLiteral("syncStatusText"))->text(), QStringLiteral("Up to date"));
        QCOMPARE(fx.find<QLabel>(QStringLiteral("lastSyncedText"))->text(), QStringLiteral("Last synced: Just now"));
        // Writes begin to wait a minute later: synced until then.
        Clock::setFixed(opened.addSecs(60));
        SyncStatusService::updateCollection(QStringLiteral("bills"), true, 10, 3);
        QTRY_COMPARE(fx.find<QLabel>(QStringLiteral("pendingCountText"))->text(), QStringLiteral("3"));
        QCOMPARE(fx.find<QLabel>(QStringLiteral("syncStatusText"))->text(), QStringLiteral("Waiting to sync"));
        QCOMPARE(fx.find<QLabel>(QStringLiteral("lastSyncedText"))->text(), QStringLiteral("Last synced: 5 Mar 2026, 10:16 AM"));
        // Still waiting later: the time stays that of the last moment everything was sent.
        Clock::setFixed(opened.addSecs(600));
        SyncStatusService::updateCollection(QStringLiteral("bills"), true, 11, 4);
        QTRY_COMPARE(fx.find<QLabel>(QStringLiteral("pendingCountText"))->text(), QStringLiteral("4"));
        QCOMPARE(fx.find<QLabel>(QStringLiteral("lastSyncedText"))->text(), QStringLiteral("Last synced: 5 Mar 2026, 10:16 AM"));

        // A sync that cannot reach the server says so.
        async::runSync(fx.f.db().disableNetwork());
        // A write made while the network is off gives the sync something it cannot send.
        async::runSync(fx.f.db().doc(QStringLiteral("users/") + fx.uid + QStringLiteral("/bills/b1")).set(docdb::Map{{QStringLiteral("total"), 5}}));
        auto *button = fx.find<QPushButton>(QStringLiteral("syncNowButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        // The button is off while a sync runs, which keeps a second click from starting another,
        // and it comes back after a failure too.
        QVERIFY(!button->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return fx.snack().startsWith(QLatin1String("Sync failed")); }, test::kWaitMs));
        QVERIFY(button->isEnabled());

        async::runSync(fx.f.db().enableNetwork());
        // Sets the collection back to nothing waiting; otherwise the card would go on saying
        // "Waiting to sync" from the update above.
        SyncStatusService::updateCollection(QStringLiteral("bills"), false, 10, 0);
        ui::SnackBarHost::of(&fx.window)->clear();
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return fx.snack() == QLatin1String("Sync complete"); }, test::kWaitMs));
        QCOMPARE(fx.find<QLabel>(QStringLiteral("syncStatusText"))->text(), QStringLiteral("Up to date"));
        QCOMPARE(fx.find<QLabel>(QStringLiteral("lastSyncedText"))->text(), QStringLiteral("Last synced: Just now"));
    }

    void retentionOffersTheCleanUpPeriods()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/hardware"));
        auto *retention = fx.find<QComboBox>(QStringLiteral("retentionDropdown"));
        QStringList offered;
        for (int i = 0; i < retention->count(); ++i)
            offered << retention->itemText(i);
        QCOMPARE(offered, (QStringList{"30 days", "90 days", "1 year", "Forever"}));
        QCOMPARE(retention->currentText(), QStringLiteral("90 days"));
        // Index 2 is "1 year", stored as 365 days. It is longer than the 90 days in force, so no
        // question comes up in between.
        retention->activated(2);
        QTRY_COMPARE(settingsProvider(fx.f.scope()).value().retentionDays(), 365);
        // A count stored by an older version shows as the period the clean-up applies to it.
        settingsProvider(fx.f.scope()).notifier().setRetentionDays(60);
        QCOMPARE(retention->currentText(), QStringLiteral("90 days"));
    }

    // One wheel notch over a drop-down or the density slider scrolls the page and changes no
    // setting: the drop-downs save at once, and a shorter retention deletes records.
    void theWheelScrollsThePageOverTheSettings()
    {
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); // as the program starts
        ScreenFixture fx(1280);
        // So low a window that the hardware tab does not fit. Without something to scroll, the
        // checks on the bar's value could not tell whether the wheel reached the page.
        fx.window.resize(1280, 480);
        fx.open(QStringLiteral("/settings/hardware"));
        auto *scroll = fx.find<QScrollArea>(QStringLiteral("settingsScroll"));
        QScrollBar *bar = scroll->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // Noted instead of assumed, since the interval belongs to a static service and not to the
        // fixture.
        const SyncInterval interval = SyncSettingsService::getSyncInterval();
        for (const char *name : {"retentionDropdown", "syncIntervalDropdown", "languageDropdown"}) {
            auto *control = fx.find<QWidget>(QLatin1String(name));
            // Back to the top before each control, so that a value above zero can come only from
            // the notch turned over this one.
            bar->setValue(0);
            const QString shown = qobject_cast<QComboBox *>(control)->currentText();
            test::turnWheelOver(control);
            QCOMPARE(qobject_cast<QComboBox *>(control)->currentText(), shown);
            QVERIFY2(bar->value() > 0, name);
        }
        auto *density = fx.find<QSlider>(QStringLiteral("densitySlider"));
        bar->setValue(0);
        test::turnWheelOver(density);
        // 1 is the value the slider has before the notch; a slider that took the wheel would have
        // moved away from it.
        QCOMPARE(density->value(), 1);
        QCOMPARE(settingsProvider(fx.f.scope()).value().retentionDays(), 90);
        QCOMPARE(SyncSettingsService::getSyncInterval(), interval);
        QCOMPARE(settingsProvider(fx.f.scope()).value().languageCode(), QStringLiteral("en"));
    }

    // A shorter retention says how many bills and expenses it would delete now and changes
    // nothing unless the owner confirms; a longer one, or the one kept, needs no question.
    void shorteningTheRetentionAsksFirst()
    {
        ScreenFixture fx;
        const Timestamp now = Clock::now();
        const QString base = QStringLiteral("users/") + fx.uid;
        // Writes a record dated a number of days back: 40 days are 40 * 86400 = 3456000 seconds
        // before now.
        const auto record = [&](const QString &path, int daysAgo) {
            async::runSync(fx.f.db().doc(base + path).set(docdb::Map{{QStringLiteral("createdAt"), now.addSecs(-daysAgo * 86400)}}));
        };
        // Against 30 days, the bills of 40, 80 and 200 days and the expense of 45 are too old,
        // while those of 3 and 10 days stay. That makes the "3 bills and 1 expense" the dialog
        // must name.
        record(QStringLiteral("/bills/old1"), 40);
        record(QStringLiteral("/bills/old2"), 80);
        record(QStringLiteral("/bills/old3"), 200);
        record(QStringLiteral("/bills/new"), 3);
        record(QStringLiteral("/expenses/old"), 45);
        record(QStringLiteral("/expenses/new"), 10);
        fx.open(QStringLiteral("/settings/hardware"));
        auto *retention = fx.find<QComboBox>(QStringLiteral("retentionDropdown"));
        QCOMPARE(retention->currentText(), QStringLiteral("90 days"));
        // Acts as a pick by the user: the index moves first and then activated is emitted, which
        // setCurrentIndex alone does not do. The list therefore really shows the new period while
        // the question is open, and Cancel has to turn it back.
        const auto choose = [&](const QString &label) {
            retention->setCurrentIndex(retention->findText(label));
            Q_EMIT retention->activated(retention->currentIndex());
        };
        // A dialog that is missing and one that is closed but not yet deleted both give an empty
        // text.
        const auto dialogText = [&]() -> QString {
            auto *text = fx.window.findChild<QLabel *>(QStringLiteral("shortenRetentionText"));
            return text && text->isVisible() ? text->text() : QString();
        };

        choose(QStringLiteral("30 days"));
        QTRY_VERIFY(dialogText().startsWith(QStringLiteral("3 bills and 1 expense older than 30 days will be deleted")));
        QCOMPARE(settingsProvider(fx.f.scope()).value().retentionDays(), 90);
        fx.window.findChild<QPushButton *>(QStringLiteral("shortenRetentionCancel"))->click();
        QTRY_COMPARE(retention->currentText(), QStringLiteral("90 days"));
        QCOMPARE(settingsProvider(fx.f.scope()).value().retentionDays(), 90);
        // The stored setting is checked besides the one in memory. The default of 90 also covers
        // the case that nothing was ever written.
        QCOMPARE(OfflineStorageService::getSetting<int>(QStringLiteral("retention_days"), 90), 90);

        choose(QStringLiteral("30 days"));
        QTRY_VERIFY(!dialogText().isEmpty());
        fx.window.findChild<QPushButton *>(QStringLiteral("shortenRetentionConfirm"))->click();
        QTRY_COMPARE(settingsProvider(fx.f.scope()).value().retentionDays(), 30);
        QCOMPARE(retention->currentText(), QStringLiteral("30 days"));

        // The period kept, picked again, deletes nothing more: no question either.
        choose(QStringLiteral("30 days"));
        // Waiting for the task to end makes the next check meaningful: an empty text before that
        // could just mean that the dialog had not opened yet.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Data retention")), 0);
        QVERIFY(dialogText().isEmpty());
        QCOMPARE(settingsProvider(fx.f.scope()).value().retentionDays(), 30);

        // Longer keeps everything: no question. From forever, any period is shorter.
        choose(QStringLiteral("Forever"));
        // "Forever" is stored as -1, which is smaller than any number of days. A plain comparison
        // of the numbers would take it for the shortest period, so both directions are tested, to
        // it and away from it.
        QTRY_COMPARE(settingsProvider(fx.f.scope()).value().retentionDays(), -1);
        QVERIFY(dialogText().isEmpty());
        choose(QStringLiteral("1 year"));
        // The oldest record was made 200 days ago, so nothing is older than 365 days. The question
        // still comes, with zeros.
        QTRY_VERIFY(dialogText().startsWith(QStringLiteral("0 bills and 0 expenses older than 1 year will be deleted")));
        fx.window.findChild<QPushButton *>(QStringLiteral("shortenRetentionConfirm"))->click();
        QTRY_COMPARE(settingsProvider(fx.f.scope()).value().retentionDays(), 365);
    }

    // Leaving the settings while the records that a shorter retention would delete are being
    // counted: the count ends without asking the page that went, and the period stays. The
    // database's worker is held so that the count is still running when the page goes.
    void leavingWhileTheRetentionCountRuns()
    {
        ScreenFixture fx;
        QPointer<SettingsWebScreen> page = fx.open(QStringLiteral("/settings/hardware"));
        auto *retention = fx.find<QComboBox>(QStringLiteral("retentionDropdown"));
        // Starts with nothing to acquire, so the job below blocks the database's worker until
        // release is called.
        QSemaphore hold;
        // If a check fails and the test returns early, this lets the worker go; it would otherwise
        // stay blocked while the fixture is being torn down. It is declared after the semaphore
        // and so runs before the semaphore is destroyed.
        auto releaseWorker = qScopeGuard([&hold] { hold.release(); });
        // The function waits for the semaphore and then returns 0, a value needed only to give the
        // call a result. Work given to the engine afterwards has to wait behind it.
        QCoro::Task<std::int64_t> held = fx.f.db().engine().call<std::int64_t>([&hold] { return hold.acquire(), std::int64_t(0); });
        ShownByName question(QStringLiteral("shortenRetentionDialog"));
        retention->setCurrentIndex(retention->findText(QStringLiteral("30 days")));
        Q_EMIT retention->activated(retention->currentIndex());
        // Proves that the count has started and is still held up; without this the test could pass
        // by leaving after the count had ended.
        QCOMPARE(async::runningTasks(QStringLiteral("Data retention")), 1);
        fx.router->go(QStringLiteral("/billing"));
        // Pages are deleted later, through the event loop. Carrying the deletions out now makes
        // sure that the page is gone before the count is allowed to go on.
        test::flushDeletions();
        QVERIFY(!page);

        // The release is now done by hand, so the guard must not add a second one.
        releaseWorker.dismiss();
        hold.release();
        async::runSync(std::move(held));
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Data retention")), 0);
        QCOMPARE(question.count, 0); // not even for a moment, in a window of its own
        // A dialog whose parent has gone might open as a separate window, out of reach of a search
        // from the fixture's window, so the program's other windows are searched too.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(!widget->isVisible() || !widget->findChild<QWidget *>(QStringLiteral("shortenRetentionDialog")));
        QCOMPARE(settingsProvider(fx.f.scope()).value().retentionDays(), 90);
        QCOMPARE(fx.router->location(), QStringLiteral("/billing"));
    }

    // Leaving the settings while a save, a synchronisation or the printer listing runs: each
    // ends without touching the page or the form that went with it.
    void leavingWhileBusy_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("task");
        QTest::newRow("save") << "general" << "settingsSaveButton" << "saveSettings";
        QTest::newRow("sync") << "hardware" << "syncNowButton" << "syncNow";
        // No button for this row: the listing of the printers begins with the opening of the tab.
        QTest::newRow("printers") << "hardware" << QString() << "loadAvailablePrinters";
    }
    void leavingWhileBusy()
    {
        QFETCH(QString, tab);
        QFETCH(QString, button);
        QFETCH(QString, task);
        ScreenFixture fx;
        QPointer<SettingsWebScreen> page = fx.open(QStringLiteral("/settings/") + tab);
        if (!button.isEmpty())
            fx.find<QPushButton>(button)->click();
        fx.router->go(QStringLiteral("/billing"));
        test::flushDeletions();
        QVERIFY(!page);
        // The task must run to its end with the page already deleted. Code that still used the
        // page or its form would show itself during this wait.
        QTRY_COMPARE(async::runningTasks(task), 0);
        QCOMPARE(fx.router->location(), QStringLiteral("/billing"));
    }

    void exportCopiesTheDataToTheClipboard()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/account"));
        // Emptied first, so that text from an earlier copy cannot pass for the export.
        os::Desktop::setClipboardText(QString());
        QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("exportDataRow")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return fx.snack() == QLatin1String("Data copied to clipboard"); }, test::kWaitMs));
        const QString copied = os::Desktop::clipboardText();
        // The export is indented JSON with the profile as its first entry.
        QVERIFY(copied.startsWith(QStringLiteral("{\n  \"profile\": {")));
        QVERIFY(copied.contains(QStringLiteral("\"exportMetadata\"")));
        QVERIFY(copied.contains(QLatin1String("Asha General Store")));

        // With nobody signed in the export fails and says why; the clipboard keeps what it had.
        async::runSync(fx.f.identity().signOut());
        ui::SnackBarHost::of(&fx.window)->clear();
        QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("exportDataRow")), Qt::LeftButton);
        // Only the beginning is compared, because the reason for the failure follows it.
        QVERIFY(QTest::qWaitFor([&] { return fx.snack().startsWith(QLatin1String("Export failed: ")); }, test::kWaitMs));
        QVERIFY(os::Desktop::clipboardText().contains(QLatin1String("Asha General Store")));
    }

    void deletingTheAccount()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/account"));
        // A dialog that has just closed lingers until its deferred deletion: take the shown one.
        auto shown = [&](const QString &name) {
            for (auto *button : fx.window.findChildren<QPushButton *>(name))
                if (button->isVisible())
                    return button;
            // The cast gives this return the same type as the one in the loop; a lambda with an
            // automatic return type needs them to agree.
            return static_cast<QPushButton *>(nullptr);
        };
        // Goes through both dialogs: confirms the first, types into the second and confirms that.
        // The QVERIFY calls return from this lambda only, so a wait that fails is recorded without
        // ending the test around it.
        auto answerDialogs = [&](const QString &typed) {
            QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("deleteAccountRow")), Qt::LeftButton);
            QPushButton *first = nullptr;
            QVERIFY(QTest::qWaitFor([&] { return (first = shown(QStringLiteral("deleteAccountConfirm"))); }, test::kWaitMs));
            first->click();
            QLineEdit *field = nullptr;
            QVERIFY(QTest::qWaitFor([&] { return (field = fx.window.findChild<QLineEdit *>(QStringLiteral("deleteConfirmField"))); }, test::kWaitMs));
            QTest::keyClicks(field, typed);
            shown(QStringLiteral("deleteConfirmConfirm"))->click();
        };
        // Lower case is refused with a message, and the owner stays signed in.
        answerDialogs(QStringLiteral("delete"));
        QVERIFY(QTest::qWaitFor([&] { return fx.snack() == QLatin1String("You must type DELETE to confirm"); }, test::kWaitMs));
        QVERIFY(fx.f.scope().get<CurrentUserProvider>().value().has_value());

        // Cancel on the first dialog ends the flow without a message.
        ui::SnackBarHost::of(&fx.window)->clear();
        QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("deleteAccountRow")), Qt::LeftButton);
        QPushButton *cancel = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (cancel = shown(QStringLiteral("deleteAccountCancel"))); }, test::kWaitMs));
        cancel->click();
        // The flow has ended once its dialog is gone.
        QTRY_VERIFY(!fx.window.findChild<QPushButton *>(QStringLiteral("deleteAccountCancel")));
        // An empty text means that no message appeared; the host was cleared above, so the earlier
        // refusal cannot be what is seen.
        QCOMPARE(fx.snack(), QString());

        // Spaces around the word are forgiven. The deletion ends with the session closed and the
        // router at the login page.
        answerDialogs(QStringLiteral(" DELETE "));
        QVERIFY(QTest::qWaitFor([&] { return fx.router->location() == QLatin1String("/login"); }, test::kWaitMs));
        QVERIFY(!fx.f.scope().get<CurrentUserProvider>().value().has_value());
    }

    void deleteConfirmationRule_data()
    {
        // The rule by itself, without dialogs: spaces at the ends are dropped, and what remains
        // must be exactly DELETE, in capitals and with nothing added.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exact") << "DELETE" << true;
        QTest::newRow("spaces") << " DELETE " << true;
        QTest::newRow("lower") << "delete" << false;
        QTest::newRow("extra") << "DELETEx" << false;
        QTest::newRow("empty") << "" << false;
    }
    void deleteConfirmationRule()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QCOMPARE(isDeleteConfirmation(typed), accepted);
    }

    void aboutDialog()
    {
        ScreenFixture fx;
        fx.open(QStringLiteral("/settings/general"));
        QTest::mouseClick(fx.find<QPushButton>(QStringLiteral("aboutRow")), Qt::LeftButton);
        QPushButton *close = nullptr;
        // The dialog is searched from the window, since it does not have to be a child of the
        // settings page.
        QVERIFY(QTest::qWaitFor([&] { return (close = fx.window.findChild<QPushButton *>(QStringLiteral("aboutCloseButton"))); }, test::kWaitMs));
        QVERIFY(close->isVisible());
        close->click();
        QTRY_VERIFY(!fx.window.findChild<QPushButton *>(QStringLiteral("aboutCloseButton")));
    }

    void logoAddress()
    {
        // The number is appended as the parameter t: with "?" when the address has no query yet,
        // and with "&" when it already has one, so that "alt=media" is kept.
        QCOMPARE(logoPreviewAddress(QStringLiteral("http://s/logo.jpg"), 5), QStringLiteral("http://s/logo.jpg?t=5"));
        QCOMPARE(logoPreviewAddress(QStringLiteral("http://s/o?alt=media"), 5), QStringLiteral("http://s/o?alt=media&t=5"));
    }

    void themeScreen()
    {
        ScreenFixture fx(390);
        // Goes through the router directly, because open and find expect the settings screen and
        // this is a page of another type.
        fx.router->go(QStringLiteral("/settings/theme"));
        QCoreApplication::processEvents();
        auto *page = qobject_cast<ThemeSettingsScreen *>(fx.router->currentPage());
        QVERIFY(page);
        auto &theme = themeSettingsProvider(fx.f.scope());
        const QString pick = themeColorPresets().at(2);
        // The swatches are named after their colour without its first character, which mid(1) cuts
        // off.
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("swatch_") + pick.mid(1)), Qt::LeftButton);
        QCOMPARE(theme.value().primaryColorHex(), pick);
        // Exactly one swatch may be marked: choosing a colour has to clear the mark of the one
        // chosen before. The prefix keeps other buttons, such as the reset button, out of the
        // count.
        int marked = 0;
        for (auto *swatch : page->findChildren<QPushButton *>()) {
            if (swatch->objectName().startsWith(QLatin1String("swatch_")) && swatch->property("selected").toBool())
                ++marked;
        }
        QCOMPARE(marked, 1);
        // Following the system hides the dark-mode switch.
        auto *system = page->findChild<QCheckBox *>(QStringLiteral("useSystemThemeSwitch"));
        auto *darkRow = page->findChild<QWidget *>(QStringLiteral("darkModeRow"));
        // Brings the switch to off whatever the theme started with, so that the click after it is
        // known to turn it on.
        if (system->isChecked())
            system->click();
        QVERIFY(!darkRow->isHidden());
        system->click();
        QVERIFY(theme.value().useSystemTheme());
        QVERIFY(darkRow->isHidden());
        page->findChild<QSlider *>(QStringLiteral("fontSizeSlider"))->setValue(2);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("fontSizeLabel"))->text(), QStringLiteral("Large"));
        saveShot(&fx.window, QStringLiteral("theme_settings_390.png"));
        // Reset must undo the three changes in the provider and also on the page: the size label
        // and the dark-mode row have to follow without the page being opened again.
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("themeResetButton")), Qt::LeftButton);
        const ThemeSettingsModel defaults;
        QCOMPARE(theme.value().primaryColorHex(), defaults.primaryColorHex());
        QCOMPARE(theme.value().fontSizeScale(), defaults.fontSizeScale());
        QCOMPARE(theme.value().useSystemTheme(), defaults.useSystemTheme());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("fontSizeLabel"))->text(), QStringLiteral("Compact"));
        QVERIFY(!darkRow->isHidden());
    }

    void navAndRowsReadOnTheThemesStyleSheet()
    {
        // Under the program's style sheet (filled green buttons with white text) the tabs not
        // chosen keep dark labels, and "Log Out" and the quick actions keep the card's background.
        const test::ScopedLightTheme theme;
        ScreenFixture fx(1280);
        fx.open(QStringLiteral("/settings/general"));
        test::settleLayout();
        // The general tab is left out because it is the chosen one. Lightness runs from 0 to 255,
        // with white at 255, so a limit of 160 rules out the white text of filled buttons.
        for (const char *tab : {"settingsNav_account", "settingsNav_hardware", "settingsNav_billing"}) {
            auto *item = fx.find<QPushButton>(QString::fromLatin1(tab));
            QVERIFY2(item->palette().color(QPalette::ButtonText).lightness() < 160, tab);
        }
        // Looks at one pixel three in from the top right corner, away from the label and the icon,
        // where the button's own fill would show.
        const auto background = [](QWidget *widget) {
            return widget->grab().toImage().pixelColor(widget->width() - 3, 3).rgb();
        };
        for (const char *name : {"settingsLogoutButton", "backupDataRow", "aboutRow"}) {
            auto *button = fx.find<QPushButton>(QString::fromLatin1(name));
            QVERIFY2(background(button) != AppColors::primary.rgb(), name);
        }
    }

    // Under the program's style sheet, the text buttons and list rows that carry coloured text
    // (the phone's green Save, the account's rows, the red Delete Account) sit on the card, not
    // on the theme's green fill.
    void colouredTextsSitOnTheCard_data()
    {
        // The list of names differs by width as well as by tab: at 400 pixels the green Save
        // belongs to the page's phone layout and is checked there.
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("phone save") << "/settings/general" << 400 << QStringList{"settingsSaveButton"};
        QTest::newRow("account rows") << "/settings/account" << 1280
                                      << QStringList{"exportDataRow", "accountLogoutRow", "deleteAccountRow"};
        QTest::newRow("phone account rows") << "/settings/account" << 400
                                            << QStringList{"settingsSaveButton", "exportDataRow", "deleteAccountRow"};
    }
    void colouredTextsSitOnTheCard()
    {
        QFETCH(QString, location);
        QFETCH(int, width);
        QFETCH(QStringList, names);
        // Set before the fixture, so that the widgets are built under the style sheet, and taken
        // back after the fixture has gone.
        const test::ScopedLightTheme theme;
        ScreenFixture fx(width);
        fx.open(location);
        // The share of a button's pixels that are the theme's green: its text and icon only.
        const auto greenShare = [](QWidget *widget) {
            // Counts exact matches only, so the softened edges of letters are left out. A button
            // of 100 by 40 pixels filled with green would come near 4000 of 4000, while text and
            // icon cover a small part.
            const QImage image = widget->grab().toImage();
            int green = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    green += image.pixelColor(x, y).rgb() == AppColors::primary.rgb() ? 1 : 0;
            }
            // An empty picture gives a share of 0 instead of a division by zero.
            return double(green) / std::max(1, image.width() * image.height());
        };
        for (const QString &name : names) {
            QPushButton *button = nullptr;
            // Looks the button up again at each try, since the layout may still replace it. A
            // button with no size would have no green pixels and would pass the next check without
            // proving anything.
            QTRY_VERIFY2((button = fx.find<QPushButton>(name)) && button->isVisible() && !button->size().isEmpty(), qPrintable(name));
            QVERIFY2(greenShare(button) < 0.2, qPrintable(name + QStringLiteral(": %1").arg(greenShare(button))));
        }
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<int>("width");
        // Four tabs at two widths give eight rows, named for example "billing-phone".
        for (const QString &tab : {QStringLiteral("general"), QStringLiteral("account"), QStringLiteral("hardware"), QStringLiteral("billing")}) {
            QTest::newRow(qPrintable(tab + QStringLiteral("-desktop"))) << tab << 1280;
            QTest::newRow(qPrintable(tab + QStringLiteral("-phone"))) << tab << 390;
        }
    }
    void screenshots()
    {
        QFETCH(QString, tab);
        QFETCH(int, width);
        ScreenFixture fx(width);
        SettingsWebScreen *screen = fx.open(QStringLiteral("/settings/") + tab);
        // Makes sure the picture shows the layout its width stands for: 1280 is wide, 390 is not.
        QCOMPARE(screen->isWideLayout(), width >= 1024);
        saveShot(&fx.window, QStringLiteral("settings_%1_%2.png").arg(tab).arg(width));
    }
};

// Creates the application object the widgets need and runs the private slots above. The generated
// file included after it is needed because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
