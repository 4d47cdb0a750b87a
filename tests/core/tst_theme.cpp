/*
 * Checks the theme from its stored settings to the pixels on screen. The first tests cover the
 * settings model: parsing the colour, the trip to and from a map, and copying with changes. The
 * next ones build theme data from a model and a brightness and read its palette, style sheet and
 * fonts without showing a widget. The later ones apply a built theme, show real widgets, and read
 * grabbed images, style events or text contrast. An applied theme belongs to the whole application
 * and outlasts the test that set it, so a test that shows widgets applies its own look first.
 */
#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"
#include "platform/ui/fonts.h"
#include "support/text_fit.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {
// A message handler is a plain function and can capture nothing, so what it collects has to live
// outside the test. The test that uses it clears it first.
QStringList g_warnings;
// While this is installed, other messages are dropped, as it does not pass them on to the handler
// it replaced.
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Qt reports a style sheet it cannot parse as a warning naming the style sheet.
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive))
        g_warnings << message;
}

// Samples the middle column but only 4 pixels below the top edge, so that it reads the button's
// fill and not a letter of the caption, which runs through the true centre.
QColor centrePixel(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, 4);
}
} // namespace

// QtTest runs the private slots as tests, in the order they are declared. A slot whose name ends
// in _data is not a test itself: it fills the rows that the slot of the same name without the
// ending is run with, one run for each row.
class TestTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void primaryColorParsing_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QColor>("color");
        QTest::newRow("six digits") << "#3B82F6" << QColor(0x3B, 0x82, 0xF6);
        QTest::newRow("lower case") << "#ec4899" << QColor(0xEC, 0x48, 0x99);
        QTest::newRow("no hash") << "10B981" << QColor(0x10, 0xB9, 0x81);
        // With eight digits the alpha comes first: 80 is the alpha, then 11, 22 and 33 are red,
        // green and blue.
        QTest::newRow("eight digits carry alpha") << "#80112233" << QColor(0x11, 0x22, 0x33, 0x80);
        // Text that gives no colour yields the default green #10B981, and no exception. The two
        // rows after this one expect the same for a word and for too many digits.
        QTest::newRow("not hex") << "#ZZZZZZ" << QColor(0x10, 0xB9, 0x81);
        QTest::newRow("words") << "green" << QColor(0x10, 0xB9, 0x81);
        QTest::newRow("too long") << "#1234567890ABCDEF12" << QColor(0x10, 0xB9, 0x81);
    }

    void primaryColorParsing()
    {
        QFETCH(QString, hex);
        // Only the colour is passed, so the other settings keep their defaults.
        const ThemeSettingsModel model = ThemeSettingsModel().copyWith(hex);
        QTEST(model.primaryColor(), "color");
        QCOMPARE(model.primaryColorHex(), hex); // the text itself is kept as it was given
    }

    void mapFormKeepsOrderAndKinds()
    {
        const Map json = ThemeSettingsModel().toJson();
        // Lists are compared here, so the order of the keys counts as well as their names. A key
        // added to the map form has to be added here at its place.
        QCOMPARE(json.keys(), (QStringList{"primaryColorHex", "fontFamily", "fontSizeScale", "useDarkMode", "useSystemTheme"}));
        QCOMPARE(json.value(QStringLiteral("primaryColorHex")), Value("#10B981"));
        QCOMPARE(json.value(QStringLiteral("fontFamily")), Value("Inter"));
        QVERIFY(json.value(QStringLiteral("fontSizeScale")).isDouble()); // 1.0, never a whole number
        QCOMPARE(json.value(QStringLiteral("useDarkMode")), Value(false));

        const ThemeSettingsModel custom("#EF4444", "Lato", 1.15, true, false);
        const ThemeSettingsModel back = ThemeSettingsModel::fromJson(custom.toJson());
        // The two models are compared through their map forms, which covers the five stored
        // settings in one step.
        QCOMPARE(back.toJson(), custom.toJson());
    }

    void fromJsonDefaultsAndFailures()
    {
        // Missing and null keys take their defaults; a whole number is a valid scale.
        const auto partial = ThemeSettingsModel::fromJson(
            Map{{"primaryColorHex", "#3B82F6"}, {"fontFamily", nullptr}, {"fontSizeScale", 1}});
        QCOMPARE(partial.primaryColorHex(), QStringLiteral("#3B82F6"));
        QCOMPARE(partial.fontFamily(), QStringLiteral("Inter"));
        // The whole number 1 from the map comes back as the double 1.0.
        QCOMPARE(partial.fontSizeScale(), 1.0);
        QCOMPARE(partial.useDarkMode(), false);
        QCOMPARE(ThemeSettingsModel::fromJson(Map{}).toJson(), ThemeSettingsModel().toJson());

        // A value of the wrong kind is refused and not converted, even where a conversion looks
        // obvious: the text "1.2" is no scale, 1 is no true, and 16 is no colour text. Only a
        // missing or null key falls back to its default.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ThemeSettingsModel::fromJson(Map{{"fontSizeScale", "1.2"}}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ThemeSettingsModel::fromJson(Map{{"useDarkMode", 1}}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ThemeSettingsModel::fromJson(Map{{"primaryColorHex", 16}}));
    }

    void copyWithChangesOnlyWhatIsGiven()
    {
        const ThemeSettingsModel base("#8B5CF6", "Roboto", 0.85, true, true);
        // An empty argument means "keep", while false is a value like any other. So the colour and
        // scale stay, the dark flag goes from true to false, and the system flag, not passed at
        // all, stays true.
        const ThemeSettingsModel changed = base.copyWith({}, QStringLiteral("Lato"), {}, false);
        QCOMPARE(changed.primaryColorHex(), QStringLiteral("#8B5CF6"));
        QCOMPARE(changed.fontFamily(), QStringLiteral("Lato"));
        QCOMPARE(changed.fontSizeScale(), 0.85);
        QCOMPARE(changed.useDarkMode(), false);
        QCOMPARE(changed.useSystemTheme(), true);
    }

    void presetsAndSizeLabels()
    {
        // The accent tests further down loop over this same list, so a new preset is also held to
        // their contrast checks.
        QCOMPARE(themeColorPresets().size(), 8);
        QCOMPARE(themeColorPresets().first(), QStringLiteral("#10B981"));
        QCOMPARE(themeFontFamilies(), (QStringList{"Inter", "Roboto", "Poppins", "Open Sans", "Lato"}));
        // The cases sit on both sides of each limit. The upper limit belongs to the smaller label:
        // 0.9 is still Small and 0.91 is Compact, 1.05 is still Compact and 1.051 is Large.
        const QList<QPair<double, QString>> cases{{0.8, "Small"},     {0.85, "Small"},    {0.9, "Small"},
                                                  {0.91, "Compact"},  {1.0, "Compact"},   {1.05, "Compact"},
                                                  {1.051, "Large"},   {1.15, "Large"},    {1.4, "Large"}};
        for (const auto &[scale, label] : cases)
            QCOMPARE(fontSizeLabel(scale), label);
    }

    void lightAndDarkPalettes()
    {
        const ThemeSettingsModel settings;
        const AppThemeData light = AppTheme::build(settings, Brightness::light);
        QCOMPARE(light.palette.color(QPalette::Window), QColor("#F8FAFC"));
        QCOMPARE(light.palette.color(QPalette::Base), QColor("#FFFFFF"));
        QCOMPARE(light.palette.color(QPalette::WindowText), QColor("#1E293B"));
        QCOMPARE(light.palette.color(QPalette::PlaceholderText), QColor("#64748B"));
        QCOMPARE(light.palette.color(QPalette::Highlight), QColor("#10B981"));
        // This looks for exact text in the generated style sheet, so the lower-case hex digits and
        // the spacing matter, unlike in the QColor comparisons above.
        QVERIFY(light.styleSheet.contains(QStringLiteral("#1e293b; border-radius: 8px")));

        const AppThemeData dark = AppTheme::build(settings, Brightness::dark);
        QCOMPARE(dark.palette.color(QPalette::Window), QColor("#0F172A"));
        QCOMPARE(dark.palette.color(QPalette::Base), QColor("#1E293B"));
        QCOMPARE(dark.palette.color(QPalette::WindowText), QColor("#F8FAFC"));
        QCOMPARE(dark.colors.inputFill, QColor("#253248"));
        QCOMPARE(dark.colors.snackBar, QColor("#334155"));
        // A colour holds its alpha as an integer, so 0.30 need not come back exactly. Stored in 8
        // bits, for example, it would be 77 / 255 = 0.302, which the tolerance of 0.01 lets
        // through.
        QVERIFY(qAbs(dark.colors.cardShadow.alphaF() - 0.30f) < 0.01f);
        QVERIFY(dark.styleSheet.contains(QStringLiteral("background-color: #253248")));
    }

    void accentColourAndScaleReachTheTheme()
    {
        const ThemeSettingsModel settings("#EC4899", "Noto Sans", 1.15, false, false);
        const AppThemeData theme = AppTheme::build(settings, Brightness::light);
        QCOMPARE(theme.primary, QColor("#EC4899"));
        QVERIFY(theme.styleSheet.contains(QStringLiteral("background-color: #ec4899")));
        // The accent #EC4899 written in decimal: EC is 236, 48 is 72 and 99 is 153, here at 15 %
        // opacity.
        QVERIFY(theme.styleSheet.contains(QStringLiteral("rgba(236, 72, 153, 0.150)"))); // selected chip
        // textSize gives the scaled size unrounded, 57 x 1.15 = 65.55, while the font and the
        // style sheet checked below carry whole pixels.
        QCOMPARE(theme.textSize(TextRole::displayLarge), 57 * 1.15);
        QCOMPARE(theme.font(TextRole::bodyMedium).pixelSize(), 16); // 14 x 1.15 = 16.1
        QVERIFY(theme.styleSheet.contains(QStringLiteral("*[textStyle=\"titleLarge\"] { font-size: 25px;")));
        // This holds only where Noto Sans is installed, so the machine that runs the tests must
        // have that font.
        QVERIFY(theme.fontAvailable);
        QCOMPARE(theme.fontFamilies.first(), QStringLiteral("Noto Sans"));

        // An unparseable colour themes with the default green.
        const AppThemeData fallback = AppTheme::build(ThemeSettingsModel().copyWith(QStringLiteral("#ZZZZZZ")),
                                                      Brightness::dark);
        QCOMPARE(fallback.primary, QColor("#10B981"));
    }

    void unavailableFontFallsBackToTheDefaultFamily()
    {
        // QtTest fails a test whose announced message never arrives, so this also checks that the
        // missing font is reported, besides keeping the line out of the output.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Font \"Poppins\" is not installed")));
        const ThemeSettingsModel settings = ThemeSettingsModel().copyWith({}, QStringLiteral("Poppins"));
        // With the font present there is no fallback to look at, so the test is skipped rather
        // than failed.
        if (ui::Fonts::isInstalled(QStringLiteral("Poppins")))
            QSKIP("Poppins is installed on this machine");
        const AppThemeData theme = AppTheme::build(settings, Brightness::light);
        QVERIFY(!theme.fontAvailable);
        // The whole list must equal the default one: the missing family is left out of it, not
        // kept in front of the defaults.
        QCOMPARE(theme.fontFamilies, ui::Fonts::defaultFamilies());
        QCOMPARE(theme.baseFont().families(), ui::Fonts::defaultFamilies());
    }

    void themeModes()
    {
        QCOMPARE(AppTheme::brightnessFor(ThemeMode::light), Brightness::light);
        QCOMPARE(AppTheme::brightnessFor(ThemeMode::dark), Brightness::dark);
        // The expected value is taken from the machine's own preference, so the test passes on a
        // light desktop as well as on a dark one.
        QCOMPARE(AppTheme::brightnessFor(ThemeMode::system),
                 AppTheme::systemPrefersDark() ? Brightness::dark : Brightness::light);
    }

    void appliedStyleSheetParsesAndStylesWidgets()
    {
        g_warnings.clear();
        // The handler goes in before the theme is built and applied, since Qt complains about a
        // bad style sheet when it parses it, either on setting it or on styling a widget.
        auto previous = qInstallMessageHandler(captureWarnings);
        const AppThemeData theme = AppTheme::build(ThemeSettingsModel("#3B82F6", "Noto Sans", 1.0, true, false),
                                                   Brightness::dark);
        AppTheme::apply(theme);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new QPushButton(QStringLiteral("Save"), &window);
        auto *outlined = new QPushButton(QStringLiteral("Cancel"), &window);
        // Style sheet rules that select on a property are matched when the widget is first styled.
        // Setting the property before the window is shown spares an explicit restyling.
        outlined->setProperty("variant", QStringLiteral("outlined"));
        auto *input = new QLineEdit(&window);
        auto *title = new QLabel(QStringLiteral("Title"), &window);
        title->setProperty("textStyle", QStringLiteral("headlineSmall"));
        for (QWidget *w : {static_cast<QWidget *>(button), static_cast<QWidget *>(outlined),
                           static_cast<QWidget *>(input), static_cast<QWidget *>(title)})
            layout->addWidget(w);
        window.resize(300, 300);
        window.show();
        // Lets the pending layout and style events run, so that the grab below sees the finished
        // button.
        QCoreApplication::processEvents();
        QCOMPARE(centrePixel(button), QColor("#196CF4")); // the accent #3B82F6, deep enough for white text
        QCOMPARE(title->font().pixelSize(), 24);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#0F172A"));
        // The earlier handler goes back in before the final check, so that a failure there is
        // reported in the normal way.
        qInstallMessageHandler(previous);
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }

    // A drop-down's button is part of the field, in both brightnesses: no frame of the native
    // style around it (its edge showed as a dark bar at the field's end), and a chevron in it.
    // Applying the look in force again leaves the widgets as they are; a different one (another
    // brightness, accent or text size) restyles them.
    void applyingTheSameLookAgainRestylesNothing_data()
    {
        QTest::addColumn<ThemeSettingsModel>("next");
        QTest::addColumn<int>("brightness");
        QTest::addColumn<bool>("restyled");
        // The same settings as the look that the test applies first, so the row named "the same"
        // asks for no change at all. If either of the two is edited, the other has to follow. The
        // dark flag in the settings stays true throughout: the brightness comes from its own
        // column.
        const ThemeSettingsModel shown("#3B82F6", "Noto Sans", 1.0, true, false);
        QTest::newRow("the same") << shown << int(Brightness::light) << false;
        QTest::newRow("dark") << shown << int(Brightness::dark) << true;
        QTest::newRow("accent") << ThemeSettingsModel("#10B981", "Noto Sans", 1.0, true, false) << int(Brightness::light) << true;
        QTest::newRow("text size") << ThemeSettingsModel("#3B82F6", "Noto Sans", 1.2, true, false) << int(Brightness::light) << true;
    }
    void applyingTheSameLookAgainRestylesNothing()
    {
        QFETCH(ThemeSettingsModel, next);
        QFETCH(int, brightness);
        QFETCH(bool, restyled);
        // Sets the starting look anew for each row, because the previous row or test has left its
        // own look on the application.
        AppTheme::apply(AppTheme::build(ThemeSettingsModel("#3B82F6", "Noto Sans", 1.0, true, false), Brightness::light));
        QLabel label(QStringLiteral("Tea"));
        label.show();
        // The label's first styling on being shown must be over before the counting starts, or it
        // would be taken for a change made by the second apply.
        QCoreApplication::processEvents();
        int styleChanges = 0;
        // Counts the style changes the label is told of. It declares no signals or slots, so it
        // can do without Q_OBJECT, which a class local to a function cannot have.
        struct Counter : QObject {
            int *count;
            explicit Counter(int *c) : count(c) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::StyleChange)
                    ++*count;
                // Returning false lets the event travel on to the label, so that counting does not
                // alter what is observed.
                return false;
            }
        } counter(&styleChanges);
        label.installEventFilter(&counter);
        AppTheme::apply(AppTheme::build(next, Brightness(brightness)));
        QCoreApplication::processEvents();
        // Only whether there was a style change matters. How many such events Qt sends for one new
        // look is not part of the rule.
        QCOMPARE(styleChanges > 0, restyled);
    }

    void comboBoxArrowSitsInTheField()
    {
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::apply(AppTheme::build(ThemeSettingsModel(), brightness));
            QWidget window;
            auto *layout = new QVBoxLayout(&window);
            auto *combo = new QComboBox(&window);
            combo->setFocusPolicy(Qt::NoFocus); // the 1-pixel border of a field at rest
            combo->addItems({QStringLiteral("All Payments"), QStringLiteral("Cash")});
            layout->addWidget(combo);
            window.resize(240, 80);
            window.show();
            QCoreApplication::processEvents();
            const QImage image = combo->grab().toImage();
            // The field's own colour, taken near its left end at half height. The pixels of the
            // button area are measured against it.
            const QColor field = image.pixelColor(12, image.height() / 2);
            // Adds up the differences of the three channels. A pixel off by 15 in each reaches 45
            // and still counts as field, so faint shading is ignored while a frame or an arrow
            // stands out.
            auto differs = [&](int x, int y) {
                const QColor c = image.pixelColor(x, y);
                return std::abs(c.red() - field.red()) + std::abs(c.green() - field.green()) + std::abs(c.blue() - field.blue()) > 45;
            };
            int lines = 0;
            int marked = 0;
            // The same number of rows as the inner loop visits: 4 are left out at the top and 4 at
            // the bottom, to stay clear of the field's own border and corners.
            const int rows = image.height() - 8;
            // Scans the last 32 columns, where the drop-down button sits, except the final 2,
            // which belong to the field's border.
            for (int x = image.width() - 32; x < image.width() - 2; ++x) {
                int column = 0;
                for (int y = 4; y < image.height() - 4; ++y)
                    column += differs(x, y) ? 1 : 0;
                marked += column;
                // A vertical edge marks most of its column, an arrow only a few pixels of it. In a
                // field 40 pixels high, 32 rows are scanned, and a column counts as an edge from
                // 17 marked pixels on.
                if (column > rows / 2)
                    ++lines; // a frame edge runs down the button
            }
            QCOMPARE(lines, 0);
            // Finding no edge is not enough, as an empty button would pass that too. Something has
            // to be drawn there.
            QVERIFY2(marked > 10, "a chevron is drawn");
        }
    }

    // A drop-down's list opens as tall as its entries (up to the most it shows at once), each
    // entry whole, on the theme's surface: not one and a half rows of the native style.
    void comboBoxPopupShowsItsEntries_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("shown");
        QTest::newRow("a few") << 5 << 5;
        // The second number is the smaller of the entry count and the limit of 10 visible items
        // that the test sets on the combo box.
        QTest::newRow("more than fit") << 30 << 10;
    }
    void comboBoxPopupShowsItsEntries()
    {
        QFETCH(int, entries);
        QFETCH(int, shown);
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            const AppThemeData theme = AppTheme::build(ThemeSettingsModel(), brightness);
            AppTheme::apply(theme);
            QWidget window;
            auto *layout = new QVBoxLayout(&window);
            auto *combo = new QComboBox(&window);
            combo->setMaxVisibleItems(10);
            for (int i = 0; i < entries; ++i)
                combo->addItem(QStringLiteral("Printer %1").arg(i + 1));
            // Selects an entry in the middle: index 2 of 5, or 15 of 30. The long list may
            // therefore open scrolled, so the visible entries are found by their position and not
            // by assuming that the first ten show.
            combo->setCurrentIndex(entries / 2);
            layout->addWidget(combo);
            layout->addStretch(1);
            window.resize(320, 900);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            combo->showPopup();
            QAbstractItemView *view = combo->view();
            // The popup may take a few turns of the event loop to appear, so this waits instead of
            // checking once.
            QTRY_VERIFY(view->isVisible());
            const int rowHeight = view->sizeHintForRow(0);
            // A row must leave at least 8 pixels beyond the height of its text.
            QVERIFY2(rowHeight >= view->fontMetrics().height() + 8, qPrintable(QString::number(rowHeight)));
            int whole = 0;
            QRect plain; // a whole entry other than the current one
            for (int row = 0; row < entries; ++row) {
                const QRect rect = view->visualRect(combo->model()->index(row, 0));
                // The rectangles are relative to the viewport. An entry scrolled out above has a
                // negative top and one cut off below ends past the viewport's bottom, so neither
                // counts as whole.
                if (rect.isValid() && rect.top() >= 0 && rect.bottom() <= view->viewport()->rect().bottom()) {
                    ++whole;
                    // The current entry may be painted with a highlight, so the surface colour is
                    // read from another one.
                    if (row != combo->currentIndex())
                        plain = rect;
                }
            }
            QCOMPARE(whole, shown);
            const QImage image = view->viewport()->grab().toImage();
            QCOMPARE(image.pixelColor(plain.left() + 6, plain.center().y()), theme.colors.surface);
            combo->hidePopup();
        }
    }

    // The theme's own buttons read whatever accent the shop picks: white on a filled button, and
    // a text button in the accent, at 4.5:1 against what they stand on, in both themes.
    void buttonsReadOnEveryAccent()
    {
        for (const QString &accent : themeColorPresets()) {
            for (Brightness brightness : {Brightness::light, Brightness::dark}) {
                // The dark flag is set to match the brightness that is built.
                const AppThemeData theme = AppTheme::build(ThemeSettingsModel(accent, "Inter", 1.0, false, brightness == Brightness::dark),
                                                           brightness);
                AppTheme::apply(theme);
                QWidget window;
                auto *column = new QVBoxLayout(&window);
                column->addWidget(new QPushButton(QStringLiteral("Save Changes"), &window));
                auto *text = new QPushButton(QStringLiteral("View All"), &window);
                text->setProperty("variant", QStringLiteral("text"));
                column->addWidget(text);
                window.resize(240, 140);
                window.show();
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                const QStringList low = test::lowContrastTexts(&window);
                // The accents are looped over and not listed as data rows, so the message has to
                // name the one that failed.
                QVERIFY2(low.isEmpty(), qPrintable(accent + QStringLiteral(": ") + low.join(QStringLiteral("; "))));
            }
        }
    }

    // A button held down keeps its words readable on what it shows while held: a filled button
    // its deeper fill under white, a text or outlined button its own ground (the tint under the
    // pointer), never the filled buttons' pressed fill under its coloured words. Held with the
    // pointer on it and away from it, on the page and on a card or dialog's surface, in both
    // themes and for every accent.
    void heldButtonsKeepTheirWordsReadable_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("pointerOn");
        // Gives six rows: three variants, each with the pointer on the button and away from it.
        for (const char *variant : {"filled", "outlined", "text"}) {
            for (bool pointerOn : {true, false})
                QTest::addRow("%s%s", variant, pointerOn ? "" : "-pointer-away") << QString::fromLatin1(variant) << pointerOn;
        }
    }
    void heldButtonsKeepTheirWordsReadable()
    {
        QFETCH(QString, variant);
        QFETCH(bool, pointerOn);
        for (const QString &accent : themeColorPresets()) {
            for (Brightness brightness : {Brightness::light, Brightness::dark}) {
                const AppThemeData theme = AppTheme::build(ThemeSettingsModel(accent, "Inter", 1.0, false, false), brightness);
                AppTheme::apply(theme);
                QWidget window;
                auto *column = new QVBoxLayout(&window);
                auto *card = new QFrame(&window);
                card->setProperty("card", true);
                auto *inCard = new QVBoxLayout(card);
                const auto button = [&variant](const QString &text, QWidget *parent) {
                    auto *made = new QPushButton(text, parent);
                    // The filled look is the one a button has without the property, so for that
                    // variant none is set.
                    if (variant != QLatin1String("filled"))
                        made->setProperty("variant", variant);
                    return made;
                };
                QPushButton *onPage = button(QStringLiteral("View All"), &window);
                QPushButton *onCard = button(QStringLiteral("Cancel"), card);
                column->addWidget(onPage);
                inCard->addWidget(onCard);
                column->addWidget(card);
                window.resize(260, 180);
                // Away: a press that came from a touch, or one the pointer slid off.
                QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
                window.show();
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                for (QPushButton *held : {onPage, onCard}) {
                    const QString where = accent + (brightness == Brightness::dark ? QStringLiteral(" dark, ") : QStringLiteral(" light, "))
                        + held->text() + QStringLiteral(": ");
                    if (pointerOn) {
                        // The pointer is really moved here, and the button learns of it through an
                        // event. The line after this waits until it has arrived.
                        QTest::mouseMove(held, held->rect().center());
                        QTRY_VERIFY(held->underMouse());
                    }
                    // Also guards the rows with the pointer away: a pointer that happened to rest
                    // on the button would make them test the wrong state.
                    QVERIFY(held->underMouse() == pointerOn);
                    QTest::mousePress(held, Qt::LeftButton);
                    QVERIFY(held->isDown());
                    // The contrast is measured while the button is down. The release follows
                    // before the result is checked, so the button does not stay down when the
                    // check fails.
                    const QStringList low = test::lowContrastTexts(&window);
                    QTest::mouseRelease(held, Qt::LeftButton);
                    QVERIFY2(low.isEmpty(), qPrintable(where + low.join(QStringLiteral("; "))));
                }
            }
        }
    }
};

// Creates a full QApplication, which the widgets, the palette and the grabs above need.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
