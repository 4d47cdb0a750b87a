/*
 * Pins down the numbers the interface is drawn with: size classes and dimensions per window width,
 * shades derived from the primary colour, shadows and fonts. The width tests run through tables
 * holding the last width before each break and the first one on it, and a further test checks that
 * a widget argument leads to the same results through its window's width. The colours are static
 * values that updatePrimary() overwrites for the whole process, so they are reset after each test.
 */
#include "core/design/app_colors.h"
#include "core/design/app_sizes.h"
#include "core/design/app_typography.h"
#include "core/theme/responsive_helper.h"
#include "platform/ui/fonts.h"

#include <QWidget>
#include <QtTest>

using namespace tolvex;

// Registers the enum with Qt's meta type system, through which addColumn() and QFETCH pass it.
Q_DECLARE_METATYPE(tolvex::DeviceType)

class TestDesignTokens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { AppColors::resetToDefaults(); }

    void deviceTypeAtTheBreaks_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<DeviceType>("type");
        QTest::newRow("0") << 0 << DeviceType::mobile;
        QTest::newRow("599") << 599 << DeviceType::mobile;
        QTest::newRow("600") << 600 << DeviceType::tablet;
        QTest::newRow("1023") << 1023 << DeviceType::tablet;
        QTest::newRow("1024") << 1024 << DeviceType::desktop;
        QTest::newRow("1919") << 1919 << DeviceType::desktop;
        QTest::newRow("1920") << 1920 << DeviceType::desktopLarge;
    }

    void deviceTypeAtTheBreaks()
    {
        QFETCH(int, width);
        QFETCH(DeviceType, type);
        QCOMPARE(ResponsiveHelper::getDeviceType(width), type);
        QCOMPARE(ResponsiveHelper::isMobile(width), type == DeviceType::mobile);
        QCOMPARE(ResponsiveHelper::isTablet(width), type == DeviceType::tablet);
        // A width of 1920 counts as desktop and as desktopLarge at once, so code that branches on
        // these must ask for the large case first. Mobile, tablet and desktop exclude each other.
        QCOMPARE(ResponsiveHelper::isDesktop(width), type == DeviceType::desktop || type == DeviceType::desktopLarge);
        QCOMPARE(ResponsiveHelper::isDesktopLarge(width), type == DeviceType::desktopLarge);
    }

    // Each row: width, button height, page padding, spacing, modal padding, grid columns, sidebar.
    void sizesAtTheBreaks_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("sizes");
        // Breaks lie at 360, 390, 428, 600, 1024, 1440 and 1920, and not every value moves at
        // each: 390 raises only the page padding, from 10 to 12, and the modal padding, from 12 to
        // 14.
        QTest::newRow("320") << 320 << QList<int>{40, 8, 6, 10, 2, 0};
        QTest::newRow("359") << 359 << QList<int>{40, 8, 6, 10, 2, 0};
        QTest::newRow("360") << 360 << QList<int>{44, 10, 8, 12, 3, 0};
        QTest::newRow("389") << 389 << QList<int>{44, 10, 8, 12, 3, 0};
        QTest::newRow("390") << 390 << QList<int>{44, 12, 8, 14, 3, 0};
        QTest::newRow("427") << 427 << QList<int>{44, 12, 8, 14, 3, 0};
        QTest::newRow("428") << 428 << QList<int>{44, 14, 10, 14, 4, 0};
        QTest::newRow("599") << 599 << QList<int>{44, 14, 10, 14, 4, 0};
        // The grid drops from 4 columns to 3 here although the window is wider; this is also where
        // the sidebar first takes up 72.
        QTest::newRow("600") << 600 << QList<int>{48, 16, 12, 16, 3, 72};
        QTest::newRow("800") << 800 << QList<int>{48, 16, 12, 16, 3, 72};
        QTest::newRow("1023") << 1023 << QList<int>{48, 16, 12, 16, 3, 72};
        QTest::newRow("1024") << 1024 << QList<int>{48, 20, 12, 16, 4, 220};
        QTest::newRow("1439") << 1439 << QList<int>{48, 20, 12, 16, 4, 220};
        QTest::newRow("1440") << 1440 << QList<int>{48, 20, 12, 16, 5, 220};
        QTest::newRow("1919") << 1919 << QList<int>{48, 20, 12, 16, 5, 220};
        QTest::newRow("1920") << 1920 << QList<int>{48, 24, 12, 16, 6, 240};
    }

    void sizesAtTheBreaks()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, sizes);
        const QList<int> actual{ResponsiveHelper::buttonHeight(width), ResponsiveHelper::pagePadding(width),
                                ResponsiveHelper::spacing(width),      ResponsiveHelper::modalPadding(width),
                                ResponsiveHelper::gridColumns(width),  AppSizes::sidebarWidth(width)};
        QCOMPARE(actual, sizes);
    }

    void widgetContextUsesItsWindowWidth()
    {
        QWidget window;
        window.resize(800, 600);
        auto *inner = new QWidget(&window);
        // At 100 the inner widget would itself count as mobile, so the tablet results prove that
        // the window's 800 is used.
        inner->resize(100, 100);
        QCOMPARE(ResponsiveHelper::screenWidth(inner), 800);
        QCOMPARE(ResponsiveHelper::getDeviceType(inner), DeviceType::tablet);
        QCOMPARE(AppSizes::sidebarWidth(inner), 72);
        QCOMPARE(ResponsiveHelper::value(inner, 1, 2, 3, 4), 2);
        // The width is looked up at each call, so a resize shows at once: 390 gives no sidebar and
        // a page padding of 12.
        window.resize(390, 800);
        QCOMPARE(AppSizes::sidebarWidth(inner), 0);
        QCOMPARE(ResponsiveHelper::pagePadding(inner), 12);
    }

    void updatePrimaryDerivesTheShades_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<float>("darkLightness");
        // The dark shade lies 0.10 below the colour's HSL lightness. For #10B981 that is (185 +
        // 16) / 510 = 0.394, giving about 0.294. Black can't go lower and stays at 0, while white
        // goes from 1.0 to 0.90.
        QTest::newRow("default green") << QColor(0x10, 0xB9, 0x81) << QColor(0x10, 0xB9, 0x81).lightnessF() - 0.10f;
        QTest::newRow("blue") << QColor(0x3B, 0x82, 0xF6) << QColor(0x3B, 0x82, 0xF6).lightnessF() - 0.10f;
        QTest::newRow("black stays black") << QColor(Qt::black) << 0.0f;
        QTest::newRow("white becomes light grey") << QColor(Qt::white) << 0.90f;
    }

    void updatePrimaryDerivesTheShades()
    {
        QFETCH(QColor, color);
        QFETCH(float, darkLightness);
        AppColors::updatePrimary(color);
        QCOMPARE(AppColors::primary, color);
        const QColor dark = AppColors::primaryDark.toHsl();
        QVERIFY2(qAbs(dark.lightnessF() - darkLightness) < 0.01f, qPrintable(AppColors::primaryDark.name()));
        // Black and white have no hue, which Qt reports as -1, so hue and saturation are compared
        // only for real colours. The tolerances absorb the rounding between RGB and HSL.
        if (color.toHsl().hslHue() >= 0) {
            QVERIFY(qAbs(dark.hslHue() - color.toHsl().hslHue()) <= 1);
            QVERIFY(qAbs(dark.hslSaturationF() - color.toHsl().hslSaturationF()) < 0.02f);
        }
        // rgb() leaves out the alpha, so this compares the colour alone, and the opacity of about
        // 0.08 is checked on its own.
        QCOMPARE(AppColors::primaryBg.rgb(), color.rgb());
        QVERIFY(qAbs(AppColors::primaryBg.alphaF() - 0.08f) < 0.005f);
        QCOMPARE(AppColors::secondary, AppColors::primary);
        QCOMPARE(AppColors::secondaryDark, AppColors::primaryDark);
        const auto stops = AppColors::successGradient.stops();
        QCOMPARE(stops.first().second, AppColors::primary);
        QCOMPARE(stops.last().second, AppColors::primaryDark);
        QCOMPARE(AppColors::successGradient.start(), QPointF(0, 0));
        QCOMPARE(AppColors::successGradient.finalStop(), QPointF(1, 1));
    }

    void defaultGreenDarkensToTheExpectedShade()
    {
        AppColors::updatePrimary(QColor(0x10, 0xB9, 0x81));
        // Ten lightness points below #10B981 with the same hue and saturation.
        QCOMPARE(AppColors::primaryDark.name(), QStringLiteral("#0c8a60"));
    }

    // Each read returns a new list, so setting the blur radius to 99 in one copy leaves the next
    // read at 4.
    void shadowsAreFreshEachRead()
    {
        auto small = AppShadows::small();
        QCOMPARE(small.size(), 1);
        QCOMPARE(small.first().offset, QPointF(0, 2));
        QCOMPARE(small.first().blurRadius, 4.0);
        small.first().blurRadius = 99;
        QCOMPARE(AppShadows::small().first().blurRadius, 4.0);
        QCOMPARE(AppShadows::medium().first().offset, QPointF(0, 4));
        QVERIFY(qAbs(AppShadows::medium().first().color.alphaF() - 0.08f) < 0.005f);
    }

    void fontsAreNamedExplicitly()
    {
        // The Noto families come with the program's packages.
        QVERIFY(ui::Fonts::isInstalled(QStringLiteral("Noto Sans")));
        QCOMPARE(ui::Fonts::defaultFamilies(),
                 (QStringList{"Noto Sans", "Noto Sans Devanagari", "Noto Sans Telugu", "Noto Color Emoji"}));
        // The strict lookup throws for an unknown family instead of quietly substituting another.
        QVERIFY_THROWS_EXCEPTION(ui::FontUnavailable, ui::Fonts::familiesFor(QStringLiteral("No Such Family")));
        const TextStyle button = AppTypography::button();
        QCOMPARE(button.family, QStringLiteral("Inter"));
        QCOMPARE(button.size, 14.0);
        QCOMPARE(button.weight, int(QFont::DemiBold));
        QCOMPARE(button.height, 1.2);
        const QFont font = button.font();
        QCOMPARE(font.pixelSize(), 14);
        // Compared with familiesOrDefault() and not with a literal name, so the check doesn't
        // depend on Inter being installed.
        QCOMPARE(font.families().first(), ui::Fonts::familiesOrDefault(QStringLiteral("Inter")).first());
    }
};

// One test creates a QWidget, which needs a QApplication, so QTEST_GUILESS_MAIN won't do here.
QTEST_MAIN(TestDesignTokens)
#include "tst_design_tokens.moc"
