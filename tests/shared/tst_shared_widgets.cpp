/*
 * Drives the shared widgets (button, text fields, empty, error and loading states, sync badge,
 * shop logo) with synthetic mouse, key and input-method events. Results are read back through
 * accessors, through children found by object name, and through single rendered pixels. The theme
 * is applied once before the first test, and the colours go back to their defaults after each one,
 * so a test may change the primary colour freely. Network images come from a handler registered
 * for a host name, which the logo widget reaches through the HTTP client installed in an app
 * scope.
 */
#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/http/http_client.h"
#include "platform/state/app_scope.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_limit.h"
#include "shared/widgets/app_button.h"
#include "shared/widgets/app_text_field.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/shop_logo_widget.h"
#include "shared/widgets/sync_badge.h"

#include "support/test_env.h"

#include <QClipboard>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;

namespace {
// Text entered the way an input method delivers it (Hindi and Telugu cannot go through keyClicks).
void commitText(QWidget *target, const QString &text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    // sendEvent delivers before it returns, so the field has already filtered the whole string as
    // one edit and callers can check it at once. It takes no ownership either, which is why the
    // event can live on the stack.
    QCoreApplication::sendEvent(target, &event);
}

// Renders the widget off screen, so it need not be shown first. The point is in image pixels,
// which match widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget *widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at);
}
} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills the table for its
// namesake, which then runs once per row.
class TestSharedWidgets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }
    // Runs after every test function and data row, also when a failed check has returned early, so
    // a changed primary colour cannot reach the next test.
    void cleanup() { AppColors::resetToDefaults(); }

    void appButtonBusyAndDisabledStates()
    {
        // Declared before the button because the callback holds a reference to it.
        int presses = 0;
        AppButton button(QStringLiteral("COMPLETE BILL"), [&] { ++presses; }, false, QColor(0x22, 0xC5, 0x5E));
        button.resize(300, 56);
        button.show();
        QCOMPARE(button.height(), 56);
        QCOMPARE(button.text(), QStringLiteral("COMPLETE BILL"));
        QVERIFY(!button.spinner()->isVisible());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 1);
        // The green asked for, as deep as its white caption needs to read at 4.5:1.
        const QColor fill = pixel(&button, QPoint(20, 28));
        // The green passed in reaches only about 2.3:1 against white, so this passes only if the
        // button darkens it.
        QVERIFY2(contrastRatio(fill, Qt::white) >= 4.5, qPrintable(fill.name()));
        // The hue asked for is about 142 degrees. Contrast alone would also accept a dark grey,
        // whose hslHue is -1; the two degrees leave room for rounding to 8-bit channels.
        QVERIFY(std::abs(fill.hslHue() - QColor(0x22, 0xC5, 0x5E).hslHue()) <= 2);

        // Busy: a white spinner instead of the caption, taps ignored, the fill colour kept.
        button.setLoading(true);
        QVERIFY(button.text().isEmpty());
        QVERIFY(button.spinner()->isVisible());
        QCOMPARE(button.spinner()->color(), QColor(Qt::white));
        QCOMPARE(button.spinner()->diameter(), 24);
        QCOMPARE(button.spinner()->strokeWidth(), 2.5);
        QCOMPARE(button.spinner()->geometry().center(), button.rect().center());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 1);
        // Compared with the pixel taken before loading began, so a busy button that turned grey or
        // faded would fail here.
        QCOMPARE(pixel(&button, QPoint(20, 28)), fill);

        button.setLoading(false);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 2);

        // Without an action the button is disabled.
        AppButton idle(QStringLiteral("Save"));
        QVERIFY(!idle.isEnabled());
        idle.setOnPressed([&] { ++presses; });
        QVERIFY(idle.isEnabled());
    }

    void currencyFieldKeepsTheLeadingAmount_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // Each row is one edit (a paste); keystroke by keystroke see below.
        QTest::newRow("two decimals") << "12.345" << "12.34";
        // In a single edit everything from the second point on is dropped, the 3 included. Typed
        // key by key, only the point itself would be refused.
        QTest::newRow("second point") << "1.2.3" << "1.2";
        QTest::newRow("leading point") << ".5" << ".5";
        QTest::newRow("letter and the rest") << "12a3" << "12";
        QTest::newRow("only letters") << "abc" << "";
        // The minus sign is the first character, so no amount leads the text and nothing is kept,
        // not even the 5.
        QTest::newRow("minus sign") << "-5" << "";
        QTest::newRow("whole rupees") << "2500" << "2500";
    }

    void currencyFieldKeepsTheLeadingAmount()
    {
        QFETCH(QString, typed);
        CurrencyTextField field(QStringLiteral("Opening Balance"));
        commitText(field.lineEdit(), typed);
        // QTEST fetches the "kept" column itself, so only "typed" needs a QFETCH.
        QTEST(field.text(), "kept");
    }

    void currencyFieldFiltersEveryKeystroke()
    {
        CurrencyTextField field(QStringLiteral("Amount"));
        // Each key is an edit of its own, so the filter has to accept the half-typed "12." on the
        // way. Only the 5, which would be a third decimal, is refused.
        QTest::keyClicks(field.lineEdit(), QStringLiteral("12.345"));
        QCOMPARE(field.text(), QStringLiteral("12.34"));
        field.lineEdit()->clear();
        QTest::keyClicks(field.lineEdit(), QStringLiteral("7.5.0"));
        QCOMPARE(field.text(), QStringLiteral("7.50")); // the second point is refused, the digit after it taken
    }

    void currencyFieldLooksLikeAnAmount()
    {
        CurrencyTextField field(QStringLiteral("Amount"));
        QCOMPARE(field.label(), QStringLiteral("Amount"));
        QCOMPARE(field.lineEdit()->placeholderText(), QStringLiteral("0"));
        QCOMPARE(field.findChild<QLabel *>(QStringLiteral("fieldPrefixText"))->text(), QStringLiteral("₹ "));
        QVERIFY(field.lineEdit()->inputMethodHints() & Qt::ImhFormattedNumbersOnly);
        // Digits of other scripts are not amounts.
        commitText(field.lineEdit(), QStringLiteral("१२"));
        QCOMPARE(field.text(), QString());
        // Text set from code passes the same filter as typed text, and extra decimals are cut, not
        // rounded: 99.999 gives 99.99 and not 100.00.
        field.setText(QStringLiteral("99.999"));
        QCOMPARE(field.text(), QStringLiteral("99.99"));

        CurrencyTextField locked(QStringLiteral("Opening Balance"), true);
        QVERIFY(locked.lineEdit()->isReadOnly());
        QTest::keyClicks(locked.lineEdit(), QStringLiteral("5"));
        QCOMPARE(locked.text(), QString());
    }

    void phoneFieldKeepsTenDigits()
    {
        PhoneTextField field;
        QCOMPARE(field.label(), QStringLiteral("Mobile Number"));
        QCOMPARE(field.lineEdit()->placeholderText(), QStringLiteral("Enter 10 digit number"));
        QCOMPARE(field.findChild<QLabel *>(QStringLiteral("fieldPrefixText"))->text(), QStringLiteral("+91 "));
        QVERIFY(field.findChild<QLabel *>(QStringLiteral("fieldPrefixIcon")));
        field.show();
        field.lineEdit()->setFocus();
        // The digits are picked out before the limit applies: 987654321012 is cut to 9876543210.
        // Cutting to ten characters first would count the hyphen and leave nine digits.
        QGuiApplication::clipboard()->setText(QStringLiteral("98765-43210 12"));
        QTest::keySequence(field.lineEdit(), QKeySequence::Paste);
        QCOMPARE(field.text(), QStringLiteral("9876543210"));
        QTest::keyClicks(field.lineEdit(), QStringLiteral("7"));
        QCOMPARE(field.text(), QStringLiteral("9876543210"));
        // The digits of a country code count like the others: 919848022338 is cut to 9198480223. A
        // caller passes the number without its prefix, which the field shows in a label of its
        // own.
        field.setText(QStringLiteral("+91 98480 22338"));
        QCOMPARE(field.text(), QStringLiteral("9198480223"));
        QVERIFY(!field.validate()); // no rule of its own
    }

    void textFieldCaptionRuleAndActions()
    {
        QWidget form;
        auto *layout = new QVBoxLayout(&form);
        AppTextFieldConfig nameConfig;
        nameConfig.label = QStringLiteral("Customer Name");
        nameConfig.hint = QStringLiteral("Enter name");
        nameConfig.textInputAction = TextInputAction::next;
        nameConfig.maxLength = 12;
        // The rule returns the message to show, or nullopt when the text is fine. Trimming makes a
        // name of spaces fail like an empty one.
        nameConfig.validator = [](const QString &text) -> std::optional<QString> {
            if (text.trimmed().isEmpty())
                return QStringLiteral("Please enter a name");
            return std::nullopt;
        };
        auto *name = new AppTextField(nameConfig, &form);
        AppTextFieldConfig noteConfig;
        noteConfig.label = QStringLiteral("Note");
        noteConfig.textInputAction = TextInputAction::done;
        auto *scan = new QPushButton(QStringLiteral("Scan"));
        scan->setObjectName(QStringLiteral("scanButton"));
        // The button is created without a parent. The field takes it among its children, as the
        // lookup by name below confirms, so it is deleted along with the form.
        noteConfig.suffixIcon = scan;
        auto *note = new AppTextField(noteConfig, &form);
        layout->addWidget(name);
        layout->addWidget(note);
        form.show();
        // The form has to be on screen for the later checks: isVisible() on the error label is
        // false while its window is hidden, and the focus check needs a window that can hold
        // focus.
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QCOMPARE(name->findChild<QLabel *>(QStringLiteral("fieldLabel"))->text(), QStringLiteral("Customer Name"));
        QCOMPARE(name->lineEdit()->placeholderText(), QStringLiteral("Enter name"));
        QCOMPARE(note->findChild<QPushButton *>(QStringLiteral("scanButton")), scan);

        // The rule's message shows under the field and goes once the text is right.
        QVERIFY(!AppTextField::validateAll(&form));
        QCOMPARE(name->errorText(), QStringLiteral("Please enter a name"));
        QVERIFY(name->findChild<QLabel *>(QStringLiteral("fieldError"))->isVisible());
        name->lineEdit()->setFocus();
        commitText(name->lineEdit(), QStringLiteral("రామ్ కిరాణా స్టోర్ హైదరాబాద్"));
        // Cut at the length limit, in 12 whole characters (a letter with its vowel sign counts once).
        QCOMPARE(name->text(), QStringLiteral("రామ్ కిరాణా స్టోర్ హైద"));
        QCOMPARE(ui::characterCount(name->text()), 12);
        // The edit alone clears the message; validateAll has not run again yet.
        QVERIFY(name->errorText().isEmpty());
        QVERIFY(AppTextField::validateAll(&form));

        // "next" moves on to the following field; "done" reports the submission.
        QTest::keyClick(name->lineEdit(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), note->lineEdit());
        // The spy is attached before Return is pressed, since it records only signals emitted
        // after its creation.
        QSignalSpy submitted(note, &AppTextField::submitted);
        QTest::keyClick(note->lineEdit(), Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
    }

    void indicTextIsKeptAsEntered()
    {
        AppTextFieldConfig config;
        config.label = QStringLiteral("दुकान का नाम");
        AppTextField field(config);
        commitText(field.lineEdit(), QStringLiteral("शर्मा किराना"));
        QCOMPARE(field.text(), QStringLiteral("शर्मा किराना"));
        // The second commit is inserted at the cursor, which the first one left at the end, so the
        // two scripts end up in one string.
        commitText(field.lineEdit(), QStringLiteral(" స్టోర్"));
        QCOMPARE(field.text(), QStringLiteral("शर्मा किराना స్టోర్"));
    }

    void emptyStateButtonNeedsLabelAndAction_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<bool>("button");
        QTest::newRow("both") << "Add Customer" << true << true;
        QTest::newRow("label only") << "Add Customer" << false << false;
        QTest::newRow("action only") << "" << true << false;
        QTest::newRow("neither") << "" << false << false;
    }

    void emptyStateButtonNeedsLabelAndAction()
    {
        QFETCH(QString, label);
        QFETCH(bool, withAction);
        QFETCH(bool, button);
        int actions = 0;
        // A row without an action passes an empty std::function, which the widget has to treat as
        // no action even when a label is given.
        EmptyState state(ui::Icon::peopleOutline, QStringLiteral("No customers yet"),
                         QStringLiteral("Add your first customer to track credit"), label,
                         withAction ? std::function<void()>([&] { ++actions; }) : std::function<void()>());
        QCOMPARE(state.title(), QStringLiteral("No customers yet"));
        QVERIFY(state.findChild<QLabel *>(QStringLiteral("emptyStateMessage"))->text().contains(
            QStringLiteral("Add your first customer to track credit")));
        QCOMPARE(state.findChild<QPushButton *>(QStringLiteral("emptyStateAction")) != nullptr, button);
        if (button) {
            QTest::mouseClick(state.actionButton(), Qt::LeftButton);
            QCOMPARE(actions, 1);
        }
    }

    void errorStateRetry()
    {
        ErrorState quiet(QStringLiteral("Failed to load product"));
        QCOMPARE(quiet.message(), QStringLiteral("Failed to load product"));
        QVERIFY(!quiet.findChild<QPushButton *>(QStringLiteral("errorStateRetry")));
        int retries = 0;
        ErrorState retrying(QStringLiteral("Something went wrong"), [&] { ++retries; });
        retrying.resize(400, 400);
        retrying.show();
        auto *retry = retrying.findChild<QPushButton *>(QStringLiteral("errorStateRetry"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Retry"));
        QVERIFY(!retry->icon().isNull());
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(retries, 1);
        // The mark is the red error colour.
        const QImage icon = retrying.findChild<QLabel *>(QStringLiteral("errorStateIcon"))->pixmap().toImage();
        // The glyph may have gaps and its edges blend with the background, so the middle row is
        // searched and one pixel of the exact colour is enough.
        bool red = false;
        for (int x = 0; x < icon.width() && !red; ++x)
            red = icon.pixelColor(x, icon.height() / 2) == QColor(0xEF, 0x44, 0x44);
        QVERIFY(red);
    }

    void loadingIndicatorSpins()
    {
        LoadingIndicator loading;
        loading.show();
        QVERIFY(loading.spinner()->isSpinning());
    }

    void syncBadgeTakesNoSpaceUntilPending()
    {
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        // With no margins or spacing the row's size hint is just the sum of its visible children,
        // so the 8 pixels of the badge can be measured exactly.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *label = new QLabel(QStringLiteral("Bill #1001"), &row);
        auto *badge = new SyncBadge(false, 8, &row);
        layout->addWidget(label);
        layout->addWidget(badge);
        row.show();
        QCOMPARE(badge->sizeHint(), QSize(0, 0));
        QVERIFY(!badge->isVisible());
        const int without = row.sizeHint().width();
        QCOMPARE(without, label->sizeHint().width());

        badge->setPending(true);
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->size(), QSize(8, 8));
        QCOMPARE(badge->toolTip(), QStringLiteral("Not synced to cloud"));
        QCOMPARE(pixel(badge, QPoint(4, 4)), QColor(0xFB, 0x8C, 0x00));
        QCOMPARE(row.sizeHint().width(), without + 8);
    }

    void shopLogoFallsBackToTheShopFront_data()
    {
        QTest::addColumn<QString>("path");
        // Tells a missing path (nullopt) from an empty string, as both rows carry "" in the path
        // column.
        QTest::addColumn<bool>("none");
        QTest::newRow("none") << "" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("deleted file") << "/nonexistent/logo.png" << false;
        QTest::newRow("not an image") << "SELF" << false;
    }

    void shopLogoFallsBackToTheShopFront()
    {
        QFETCH(QString, path);
        QFETCH(bool, none);
        // The program's own path is known only at run time, so the row holds a marker for it. The
        // executable is a file that exists but cannot be decoded as an image.
        if (path == QLatin1String("SELF"))
            path = QCoreApplication::applicationFilePath();
        AppColors::updatePrimary(QColor(0x3B, 0x82, 0xF6));
        ShopLogoWidget logo(none ? std::nullopt : std::optional<QString>(path), 36, 8, 20);
        QVERIFY(logo.showsFallback());
        QCOMPARE(logo.size(), QSize(36, 36));
        QCOMPARE(pixel(&logo, QPoint(4, 18)), QColor(0x3B, 0x82, 0xF6));
        QVERIFY(pixel(&logo, QPoint(0, 0)) != QColor(0x3B, 0x82, 0xF6)); // rounded corner
    }

    void shopLogoShowsLocalAndNetworkImages()
    {
        test::TestEnv env;
        state::AppScope scope;
        // Installed before the remote logos are created, and declared ahead of them so that it
        // outlives them.
        scope.install(std::make_unique<http::HttpClient>());
        QImage red(64, 64, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels, so it is filled before saving.
        red.fill(Qt::red);
        const QString file = env.path(QStringLiteral("logo.png"));
        QVERIFY(red.save(file));
        ShopLogoWidget local(file, 30, 6, 16);
        QVERIFY(!local.showsFallback());
        QCOMPARE(pixel(&local, QPoint(15, 15)), QColor(Qt::red));

        http::HttpClient::registerHost(QStringLiteral("logos.tolvex.invalid"), [](http::HttpRequest request) -> QCoro::Task<http::HttpResponse> {
            // The short delay keeps the answer from arriving at once, so isLoading() can be seen
            // and the spy attached first. The request is taken by value and therefore outlives
            // this suspension.
            co_await async::delay(1ms);
            if (request.url.path() != QLatin1String("/shop.png"))
                co_return http::HttpResponse::fromBytes(404, {}, "text/plain");
            // Twice as high as it is wide: covering the 28 pixel square scales it by 2.8 to 28 by
            // 56, and the excess height falls outside.
            QImage blue(10, 20, QImage::Format_ARGB32);
            blue.fill(Qt::blue);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            blue.save(&buffer, "PNG");
            co_return http::HttpResponse::fromBytes(200, bytes, "image/png");
        });
        ShopLogoWidget remote(QStringLiteral("https://logos.tolvex.invalid/shop.png"), 28, 6, 16);
        QVERIFY(remote.isLoading());
        QSignalSpy loaded(&remote, &ShopLogoWidget::loaded);
        QVERIFY(loaded.wait(test::kWaitMs));
        QVERIFY(!remote.showsFallback());
        QCOMPARE(pixel(&remote, QPoint(14, 14)), QColor(Qt::blue)); // scaled to cover the square

        ShopLogoWidget broken(QStringLiteral("https://logos.tolvex.invalid/gone.png"), 28, 6, 16);
        // The loaded signal also comes after a 404; it marks the end of the attempt, and
        // showsFallback() tells how it went.
        QSignalSpy failed(&broken, &ShopLogoWidget::loaded);
        QVERIFY(failed.wait(test::kWaitMs));
        QVERIFY(broken.showsFallback());
        // Hosts are registered through static functions and not on this scope's client, so the
        // entry has to be removed by hand.
        http::HttpClient::unregisterHost(QStringLiteral("logos.tolvex.invalid"));
    }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestSharedWidgets)
#include "tst_shared_widgets.moc"
