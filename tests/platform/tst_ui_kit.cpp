#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/http/http_client.h"
#include "platform/state/app_scope.h"
#include "platform/ui/badge.h"
#include "platform/ui/cached_scroll_bar.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/chips.h"
#include "platform/ui/drop_shadow.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/network_image.h"
#include "platform/ui/contrast.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/steady_rows.h"
#include "platform/ui/steady_scroll_area.h"
#include "platform/ui/text_label.h"
#include "platform/ui/style_sheet_holders.h"
#include "platform/ui/text_limit.h"
#include "platform/ui/wheel_guard.h"
#include "platform/ui/wrapped_text.h"

#include "support/hostile_text.h"
#include "support/limited_fields.h"
#include "support/paint_counter.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QAccessible>
#include <QBuffer>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTextDocument>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <optional>

using namespace tolvex;
using namespace std::chrono_literals;

namespace {
// What the painter draws where it lays `top` over `under`, in an image of `format`.
QColor paintedOver(const QColor &top, const QColor &under, QImage::Format format)
{
    QImage image(1, 1, format);
    image.fill(under);
    QPainter painter(&image);
    painter.fillRect(0, 0, 1, 1, top);
    painter.end();
    return image.pixelColor(0, 0);
}

// A window with room for overlays.
struct Window {
    QWidget widget;
    Window(int width = 800, int height = 600)
    {
        widget.resize(width, height);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
    }
};

QWidget *sheetContent(int height)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("sheetContent"));
    auto *layout = new QVBoxLayout(content);
    auto *label = new QLabel(QStringLiteral("Add Customer"), content);
    label->setFixedHeight(height);
    layout->addWidget(label);
    return content;
}

void waitUntilSettled(ui::BottomSheet *sheet)
{
    QTRY_COMPARE(sheet->panel()->y() + sheet->panel()->height(), sheet->height());
}

QByteArray pngBytes(QColor color)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

class TestUiKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A scroll bar painted from its kept picture looks as a plain one does, and follows its
    // place and range.
    void cachedScrollBarLooksLikeAPlainOne()
    {
        QScrollBar plain(Qt::Vertical);
        ui::CachedScrollBar cached(Qt::Vertical);
        const auto same = [](const QImage &a, const QImage &b) {
            if (a.size() != b.size())
                return false;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 || std::abs(qBlue(p) - qBlue(q)) > 2)
                        return false;
                }
            }
            return true;
        };
        QImage first;
        for (const auto &[maximum, value] : std::initializer_list<std::pair<int, int>>{{1000, 0}, {1000, 700}, {300, 0}}) {
            for (QScrollBar *bar : {&plain, static_cast<QScrollBar *>(&cached)}) {
                bar->resize(14, 300);
                bar->setRange(0, maximum);
                bar->setPageStep(100);
                bar->setValue(value);
            }
            const QImage shown = cached.grab().toImage();
            QVERIFY(same(shown, plain.grab().toImage()));
            if (first.isNull())
                first = shown;
            else
                QVERIFY(!same(shown, first));
        }
    }

    // Labels and tooltips made for data show markup as the characters it is.
    void textLabelsAndToolTipsAreShownAsText()
    {
        const QString markup = QStringLiteral("<img src=\"/usr/share/pixmaps/debian-logo.png\"><b>Verified</b> & Sons");
        QLabel *label = ui::textLabel(markup);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), markup);
        delete label;
        QTextDocument tip;
        tip.setHtml(ui::plainToolTip(markup));
        QCOMPARE(tip.toPlainText(), markup);
        QCOMPARE(ui::plainToolTip(QStringLiteral("Ravi & Sons")), QStringLiteral("Ravi & Sons"));
    }

    // A name from outside inside a line of other text: the marks it carries turn only itself
    // around; on a button its "&" is shown; an avatar takes its first letter that can be seen.
    void namesFromOutsideKeepToThemselves()
    {
        const QString overridden = QChar(0x202E) + QStringLiteral("Naidu Stores");
        const QString line = ui::isolated(overridden) + QStringLiteral(" • Open");
        QVERIFY(test::hostile::drawnInOrder(line, overridden, QStringLiteral("Open")));
        QVERIFY(!test::hostile::drawnInOrder(overridden + QStringLiteral(" • Open"), overridden, QStringLiteral("Open")));

        QPushButton button(ui::buttonText(QStringLiteral("Ravi & Sons")));
        QCOMPARE(QAccessible::queryAccessibleInterface(&button)->text(QAccessible::Name), QStringLiteral("Ravi & Sons"));

        QCOMPARE(ui::initialOf(overridden), QStringLiteral("N"));
        QCOMPARE(ui::initialOf(QStringLiteral("  \u200d'asha")), QStringLiteral("A"));
        QCOMPARE(ui::initialOf(QStringLiteral("राम किराना")), QStringLiteral("र"));
        QCOMPARE(ui::initialOf(QString(QChar(0x2068)) + QChar(0x2069)), QString());
    }

    // A page whose content's height follows its width shows its scroll bar only with something
    // to scroll, and lays the content out at one width with it or without it.
    void steadyScrollAreaShowsItsBarOnlyWhenNeeded()
    {
        QScrollArea area;
        area.resize(300, 200);
        area.setWidgetResizable(true);
        ui::keepContentWidthSteady(&area);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *filler = new QWidget(content);
        filler->setMinimumHeight(50);
        column->addWidget(filler);
        area.setWidget(content);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTRY_VERIFY(!area.verticalScrollBar()->isVisible());
        const int shortWidth = content->contentsRect().width();
        filler->setMinimumHeight(600);
        QTRY_VERIFY(area.verticalScrollBar()->isVisible());
        QTRY_COMPARE(content->contentsRect().width(), shortWidth);
    }

    // A name on a few lines: broken between words, whole when it fits, its end cut only on the
    // last line.
    void wrappedNames()
    {
        QFont font;
        font.setPixelSize(14);
        const QFontMetrics metrics(font);
        const QString name = QStringLiteral("Haldiram Aloo Bhujia Namkeen Green Chilli 100g");
        const int width = metrics.horizontalAdvance(QStringLiteral("Haldiram Aloo Bhujia")) + 4;
        const QStringList three = ui::wrappedLines(name, font, width, 3);
        QCOMPARE(three.join(QLatin1Char(' ')), name);
        QCOMPARE(three.front(), QStringLiteral("Haldiram Aloo Bhujia"));
        const QStringList two = ui::wrappedLines(name, font, width, 2);
        QCOMPARE(two.size(), 2);
        QVERIFY(two.back().endsWith(QChar(0x2026)));
        QVERIFY(metrics.horizontalAdvance(two.back()) <= width);
        // Cut in its middle, the last line keeps the end that tells sizes apart.
        QVERIFY(ui::wrappedLines(name, font, width, 2, Qt::ElideMiddle).back().endsWith(QStringLiteral("100g")));
        QCOMPARE(ui::wrappedLines(QStringLiteral("Tea"), font, width, 2), QStringList{QStringLiteral("Tea")});
        // One word wider than the line breaks inside itself rather than running over.
        const QStringList word = ui::wrappedLines(QStringLiteral("Supercalifragilisticexpialidocious"), font, 60, 3);
        for (const QString &part : word)
            QVERIFY2(metrics.horizontalAdvance(part) <= 60, qPrintable(part));
    }


    // A one-line label given the width it asks for shows its text whole, also where the text's
    // advance is a fraction of a pixel past a whole number (it was cut at the number).
    void elidedLabelGivenItsWidthIsWhole()
    {
        bool fractional = false;
        for (int pixels : {12, 13, 14, 15, 16}) {
            for (const QString &text : {QChar(0x202E) + QStringLiteral("Naidu Stores"), QStringLiteral("Naidu Stores"),
                                        QStringLiteral("Venkata Subrahmanya Ramachandra"), QStringLiteral("Amul Butter 500g")}) {
                const QFont font = ui::Fonts::font(ui::Fonts::familiesOrDefault(QStringLiteral("Inter")), pixels);
                const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
                fractional = fractional || advance != std::floor(advance);
                // In a row as wide as it asks, beside words that must stay whole.
                QWidget row;
                auto *words = new QHBoxLayout(&row);
                words->setContentsMargins(0, 0, 0, 0);
                words->setSpacing(0);
                auto *label = new ui::ElidedLabel(text);
                label->setFont(font);
                label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
                words->addWidget(label);
                words->addWidget(new QLabel(QStringLiteral("'s khata")));
                row.resize(row.sizeHint());
                row.show();
                QVERIFY(QTest::qWaitForWindowExposed(&row));
                QVERIFY2(!label->isElided() && label->text() == text, qPrintable(QStringLiteral("%1 at %2 px").arg(text).arg(pixels)));
            }
        }
        QVERIFY(fractional); // the advances that were cut are among them
    }

    // Rows that take turns in one place: it is as tall as the tallest, whichever shows, and what
    // lies below it stays put; a row kept hidden keeps its room.
    void rowsThatComeAndGoKeepTheirRoom()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        column->setSpacing(0);
        column->setContentsMargins(0, 0, 0, 0);
        const auto row = [](int height) {
            auto *widget = new QWidget;
            widget->setFixedHeight(height);
            return widget;
        };
        QWidget *link = row(40);
        QWidget *warning = row(30);
        QWidget *amount = row(90);
        QWidget *split = row(20);
        column->addWidget(ui::placeForTurns(&page, QStringLiteral("extras"), {link, warning, amount}));
        column->addWidget(split);
        ui::keepRoomWhenHidden(split);
        auto *below = new QPushButton(QStringLiteral("Done"));
        column->addWidget(below);
        column->addStretch(1);
        page.resize(300, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        for (QWidget *shown : {link, warning, amount, static_cast<QWidget *>(nullptr)}) {
            for (QWidget *turn : {link, warning, amount})
                turn->setVisible(turn == shown);
            split->setVisible(shown == amount);
            test::settleLayout();
            QCOMPARE(below->y(), 90 + 20);
            if (shown)
                QCOMPARE(shown->y(), 0);
        }
    }

    // A dialog sits inside its window: centred, within the margins, over a dimmed backdrop; the
    // backdrop and Escape close it only when its options say so; the page's shortcuts wait.
    void dialogInsideTheWindow_data()
    {
        QTest::addColumn<bool>("dismissible");
        QTest::newRow("dismissible") << true;
        QTest::newRow("not dismissible") << false;
    }
    void dialogInsideTheWindow()
    {
        QFETCH(bool, dismissible);
        Window w;
        w.widget.resize(400, 700);
        int pageShortcuts = 0;
        auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F2), &w.widget);
        connect(shortcut, &QShortcut::activated, this, [&] { ++pageShortcuts; });
        ui::DialogOptions options;
        options.barrierDismissible = dismissible;
        options.escapeDismisses = dismissible;
        auto *content = new QPushButton(QStringLiteral("A long action label that would run past a phone"));
        content->setMinimumWidth(100);
        QPointer<ui::ModalDialog> dialog = new ui::ModalDialog(&w.widget, options);
        dialog->setContent(content);
        dialog->open();
        QVERIFY(dialog->isOpen());
        QCOMPARE(dialog->geometry(), w.widget.rect());
        const QRect panel = dialog->panel()->geometry();
        QVERIFY(panel.left() >= options.horizontalMargin && panel.right() < 400 - options.horizontalMargin);
        QCOMPARE(panel.center().x(), w.widget.rect().center().x());
        QVERIFY(content->hasFocus());

        w.widget.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.widget));
        QTest::keyClick(content, Qt::Key_F2);
        QCOMPARE(pageShortcuts, 0);

        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(dialog->isOpen(), !dismissible);
        if (!dismissible)
            dialog->reject();
        QCOMPARE(dialog->result(), int(ui::ModalDialog::Rejected));
        QTest::keyClick(&w.widget, Qt::Key_F2);
        QCOMPARE(pageShortcuts, 1);
        delete dialog;
    }

    // Emoji in a message draw in colour with the program's fonts, not as an empty box.
    void snackBarShowsColourEmoji()
    {
        QVERIFY(ui::Fonts::isInstalled(QStringLiteral("Noto Color Emoji")));
        const QFont before = QApplication::font();
        QApplication::setFont(ui::Fonts::font(ui::Fonts::defaultFamilies(), 14));
        Window w;
        ui::SnackBar *bar = ui::showSnackBar(&w.widget, QStringLiteral("Account created & verified! ✅"));
        test::settleLayout();
        const QImage image = w.widget.grab(bar->geometry()).toImage();
        int green = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                green += c.green() > c.red() + 30 && c.green() > c.blue() + 30;
            }
        }
        test::saveScreenshot(bar, QStringLiteral("snack-bar-emoji"));
        QApplication::setFont(before);
        QVERIFY2(green > 20, qPrintable(QString::number(green)));
    }

    void snackBarLastsFourSecondsByDefault()
    {
        Window w;
        ui::SnackBar *bar = ui::showSnackBar(&w.widget, QStringLiteral("Product added"));
        QCOMPARE(bar->objectName(), QStringLiteral("snackBar"));
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->text(), QStringLiteral("Product added"));
        QCOMPARE(bar->duration(), 4000ms);
        QVERIFY(bar->remainingTime() > 2000 && bar->remainingTime() <= 4000); // counting down from 4 s
        QVERIFY(!bar->actionButton());
        // Floating at the bottom of its window, never wider than 560.
        QVERIFY(bar->width() <= 560);
        QCOMPARE(bar->geometry().bottom(), w.widget.height() - 16 - 1);
    }

    void snackBarsQueueAndCloseByThemselves()
    {
        Window w;
        auto *host = ui::SnackBarHost::of(&w.widget);
        QCOMPARE(ui::SnackBarHost::of(new QLabel(&w.widget)), host); // one host per window
        ui::SnackBarOptions quick;
        quick.duration = 60ms;
        QPointer<ui::SnackBar> first = host->show(QStringLiteral("First"), quick);
        QPointer<ui::SnackBar> second = host->show(QStringLiteral("Second"), quick);
        QCOMPARE(host->current(), first.data());
        QVERIFY(!second->isVisible());
        QCOMPARE(host->queuedCount(), 1);
        QSignalSpy closed(first.data(), &ui::SnackBar::closed);
        QTRY_COMPARE(host->current(), second.data());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed.first().first().value<ui::SnackBarClosedReason>(), ui::SnackBarClosedReason::timeout);
        QVERIFY(second->isVisible());
        QTRY_VERIFY(!host->current());
        QTRY_VERIFY(!second);
    }

    void snackBarActionRunsAndCloses()
    {
        Window w;
        int retries = 0;
        ui::SnackBarOptions options;
        options.action = ui::SnackBarAction{QStringLiteral("Retry"), [&] { ++retries; }};
        options.backgroundColor = QColor(0xEF, 0x44, 0x44);
        QPointer<ui::SnackBar> bar = ui::showSnackBar(&w.widget, QStringLiteral("Print failed"), options);
        QPushButton *action = bar->findChild<QPushButton *>(QStringLiteral("snackBarAction"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("Retry"));
        // The red as deep as its white words need.
        const QColor fill = ui::readableShade(QColor(0xEF, 0x44, 0x44), Qt::white);
        QVERIFY(bar->styleSheet().contains(fill.name(QColor::HexArgb)));
        QVERIFY(ui::contrastRatio(fill, Qt::white) >= 4.5);
        QCOMPARE(fill.hslHue(), QColor(0xEF, 0x44, 0x44).hslHue());
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(retries, 1);
        QVERIFY(!bar->isVisible());
        QTRY_VERIFY(!bar);
    }

    // blended() is the colour the screen shows where the painter lays `top` over `under`: the
    // painter's own blend rounds otherwise by a step at most, in each channel.
    void blendedIsWhatThePainterDraws_data()
    {
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("under");
        QTest::newRow("a green tint on a light page") << QColor(0x22, 0xC5, 0x5E, 26) << QColor(0xF8, 0xFA, 0xFC);
        QTest::newRow("a channel of each") << QColor(0x20, 0xC0, 0x60, 77) << QColor(0xF0, 0x10, 0x80);
        QTest::newRow("half over a dark card") << QColor(0xFF, 0x80, 0x00, 128) << QColor(0x1E, 0x29, 0x3B);
        QTest::newRow("opaque") << QColor(0x12, 0x34, 0x56) << QColor(0xFE, 0xDC, 0xBA);
        QTest::newRow("transparent") << QColor(0x12, 0x34, 0x56, 0) << QColor(0xFE, 0xDC, 0xBA);
    }
    void blendedIsWhatThePainterDraws()
    {
        QFETCH(QColor, top);
        QFETCH(QColor, under);
        const QColor mixed = ui::blended(top, under);
        QCOMPARE(mixed.alpha(), 255);
        for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
            const QColor drawn = paintedOver(top, under, format);
            const int apart = std::max({qAbs(drawn.red() - mixed.red()), qAbs(drawn.green() - mixed.green()), qAbs(drawn.blue() - mixed.blue())});
            QVERIFY2(apart <= 1, qPrintable(mixed.name() + QStringLiteral(" where the painter draws ") + drawn.name()));
        }
    }

    // Words in readableShade(colour, blended(tint, ground)) on that tint, as the painter draws it
    // over a light or dark card or page: they read at 4.5:1, with every hue a shop may pick as its
    // theme colour and the status colours, at every tint strength the screens use.
    void aShadeReadsOnItsTintAsThePainterDrawsIt_data()
    {
        QTest::addColumn<QColor>("ground");
        QTest::newRow("light card") << QColor(0xFF, 0xFF, 0xFF);
        QTest::newRow("light page") << QColor(0xF8, 0xFA, 0xFC);
        QTest::newRow("light chip") << QColor(0xF1, 0xF5, 0xF9);
        QTest::newRow("dark card") << QColor(0x1E, 0x29, 0x3B);
        QTest::newRow("dark page") << QColor(0x0F, 0x17, 0x2A);
    }
    void aShadeReadsOnItsTintAsThePainterDrawsIt()
    {
        QFETCH(QColor, ground);
        const QRgb hues[] = {0x10B981, 0x3B82F6, 0x8B5CF6, 0xEC4899, 0xF59E0B, 0xEF4444, 0x06B6D4,
                             0x84CC16, 0xEF6C00, 0xFB8C00, 0x22C55E, 0x6366F1, 0x64748B};
        for (const QRgb hue : hues) {
            for (const double strength : {0.08, 0.10, 0.12, 0.15, 0.20}) {
                QColor tint = QColor::fromRgb(hue);
                tint.setAlphaF(float(strength));
                const QColor words = ui::readableShade(QColor::fromRgb(hue), ui::blended(tint, ground));
                for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
                    const double ratio = ui::contrastRatio(words, paintedOver(tint, ground, format));
                    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 at %2 reads %3:1")
                                                          .arg(QColor::fromRgb(hue).name(), QString::number(strength), QString::number(ratio))));
                }
            }
        }
    }

    void hideCurrentShowsTheNextAndClearDropsAll()
    {
        Window w;
        auto *host = ui::SnackBarHost::of(&w.widget);
        host->show(QStringLiteral("A"));
        QPointer<ui::SnackBar> b = host->show(QStringLiteral("B"));
        QPointer<ui::SnackBar> c = host->show(QStringLiteral("C"));
        host->hideCurrent();
        QCOMPARE(host->current(), b.data());
        host->clear();
        QVERIFY(!host->current());
        QCOMPARE(host->queuedCount(), 0);
        QTRY_VERIFY(!c);
    }

    void bottomSheetSlidesUpAndClosesOnTheScrim()
    {
        Window w;
        auto *sheet = ui::BottomSheet::open(&w.widget, sheetContent(120));
        QSignalSpy finished(sheet, &ui::BottomSheet::finished);
        QCOMPARE(sheet->objectName(), QStringLiteral("bottomSheetScrim"));
        QCOMPARE(sheet->geometry(), w.widget.rect());
        waitUntilSettled(sheet);
        QCOMPARE(ui::BottomSheet::of(sheet->content()->findChild<QLabel *>()), sheet);
        QVERIFY(sheet->panel()->width() <= 640);
        QVERIFY(sheet->findChild<QWidget *>(QStringLiteral("bottomSheetHandle")));
        // A click inside the sheet keeps it; a click on the dimmed background closes it.
        QTest::mouseClick(sheet->content()->findChild<QLabel *>(), Qt::LeftButton);
        QCOMPARE(finished.count(), 0);
        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!finished.first().first().isValid());
    }

    void bottomSheetHeights()
    {
        Window w(800, 600);
        ui::BottomSheetOptions halfHeight;
        halfHeight.heightFactor = 0.5;
        auto *half = ui::BottomSheet::open(&w.widget, sheetContent(50), halfHeight);
        QCOMPARE(half->panel()->height(), 300);
        half->dismiss();
        // Tall content is cut at 9/16 of the window unless the sheet is scroll-controlled.
        auto *capped = ui::BottomSheet::open(&w.widget, sheetContent(900));
        QCOMPARE(capped->panel()->height(), 600 * 9 / 16);
        capped->dismiss();
        ui::BottomSheetOptions scrollControlled;
        scrollControlled.isScrollControlled = true;
        auto *tall = ui::BottomSheet::open(&w.widget, sheetContent(900), scrollControlled);
        QCOMPARE(tall->panel()->height(), 600);
        tall->dismiss();
        // It follows the window's size.
        auto *follows = ui::BottomSheet::open(&w.widget, sheetContent(50), halfHeight);
        w.widget.resize(400, 1000);
        QCOMPARE(follows->geometry(), w.widget.rect());
        QCOMPARE(follows->panel()->height(), 500);
        QCOMPARE(follows->panel()->width(), 400);
    }

    void bottomSheetDismissal_data()
    {
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<bool>("drag");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("closes");
        QTest::newRow("escape") << true << true << "escape" << true;
        QTest::newRow("escape, not dismissible") << false << true << "escape" << false;
        QTest::newRow("scrim, not dismissible") << false << true << "scrim" << false;
        QTest::newRow("long drag") << true << true << "longDrag" << true;
        QTest::newRow("short drag") << true << true << "shortDrag" << false;
        QTest::newRow("long drag, dragging off") << true << false << "longDrag" << false;
    }

    void bottomSheetDismissal()
    {
        QFETCH(bool, dismissible);
        QFETCH(bool, drag);
        QFETCH(QString, gesture);
        QFETCH(bool, closes);
        Window w;
        ui::BottomSheetOptions options;
        options.isDismissible = dismissible;
        options.enableDrag = drag;
        auto *sheet = ui::BottomSheet::open(&w.widget, sheetContent(200), options);
        QSignalSpy finished(sheet, &ui::BottomSheet::finished);
        waitUntilSettled(sheet);
        QWidget *panel = sheet->panel();
        const QPoint grip(panel->width() / 2, 4);
        if (gesture == QLatin1String("escape")) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Escape);
        } else if (gesture == QLatin1String("scrim")) {
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
        } else {
            const int distance = gesture == QLatin1String("longDrag") ? panel->height() / 2 : 10;
            QTest::mousePress(panel, Qt::LeftButton, {}, grip);
            QTest::mouseMove(panel, grip + QPoint(0, distance / 2), 20);
            QTest::mouseMove(panel, grip + QPoint(0, distance), 400);
            QTest::mouseRelease(panel, Qt::LeftButton, {}, grip + QPoint(0, distance), 400);
        }
        if (closes) {
            QTRY_COMPARE(finished.count(), 1);
        } else {
            waitUntilSettled(sheet); // a short drag springs back
            QVERIFY(test::waitForAnimations(sheet));
            QVERIFY(!sheet->isDismissing());
            QCOMPARE(finished.count(), 0);
        }
    }

    void modalSheetAnswersItsResult()
    {
        Window w;
        auto *content = sheetContent(80);
        ui::BottomSheetOptions transparent;
        transparent.transparentBackground = true;
        auto task = ui::showModalBottomSheet(&w.widget, content, transparent);
        auto *sheet = ui::BottomSheet::of(content);
        QVERIFY(sheet);
        QCOMPARE(sheet->panel()->property("transparent").toBool(), true);
        QTimer::singleShot(0, sheet, [sheet] { sheet->dismiss(42); });
        QCOMPARE(async::runSync(std::move(task)).toInt(), 42);

        // A sheet destroyed while open (its window closed) answers nothing, so its waiter ends.
        std::optional<QVariant> answer;
        auto *gone = sheetContent(80);
        async::fireAndForget([](QWidget *parent, QWidget *shown, std::optional<QVariant> *out) -> QCoro::Task<> {
            *out = co_await ui::showModalBottomSheet(parent, shown);
        }(&w.widget, gone, &answer));
        delete ui::BottomSheet::of(gone);
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!answer->isValid());
    }

    void sheetKeepsTheFocus()
    {
        Window w;
        auto *outside = new QPushButton(QStringLiteral("Behind"), &w.widget);
        outside->show();
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        auto *inside = new QPushButton(QStringLiteral("Inside"), content);
        layout->addWidget(inside);
        content->setFocusProxy(inside);
        auto *sheet = ui::BottomSheet::open(&w.widget, content);
        QTRY_COMPARE(QApplication::focusWidget(), inside);
        outside->setFocus();
        QVERIFY(sheet->isAncestorOf(QApplication::focusWidget()));
    }

    void choiceChipsKeepOneSelected()
    {
        QWidget w;
        ui::ChoiceChipGroup group;
        QList<ui::ChoiceChip *> chips;
        for (int i = 0; i < 3; ++i) {
            auto *chip = new ui::ChoiceChip(QStringLiteral("%1 days").arg((i + 1) * 30), &w);
            chip->setObjectName(QStringLiteral("chip%1").arg(i));
            group.addChip(chip, i);
            chips << chip;
        }
        QSignalSpy changed(&group, &ui::ChoiceChipGroup::selectionChanged);
        group.select(1);
        QCOMPARE(group.selectedId(), 1);
        QTest::mouseClick(chips[2], Qt::LeftButton);
        QCOMPARE(group.selectedId(), 2);
        QVERIFY(!chips[1]->isSelected());
        QTest::mouseClick(chips[2], Qt::LeftButton); // clicking the chosen one keeps it chosen
        QVERIFY(chips[2]->isSelected());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(chips[0]->property("chip").toBool(), true);
    }

    void filterChipToggles()
    {
        ui::FilterChip chip(QStringLiteral("Low stock"));
        QSignalSpy toggled(&chip, &QPushButton::toggled);
        QVERIFY(chip.icon().isNull());
        QTest::mouseClick(&chip, Qt::LeftButton);
        QVERIFY(chip.isSelected());
        QVERIFY(!chip.icon().isNull()); // the check mark
        QTest::mouseClick(&chip, Qt::LeftButton);
        QVERIFY(!chip.isSelected());
        QVERIFY(chip.icon().isNull());
        QCOMPARE(toggled.count(), 2);
    }

    void badgeShowsCounts()
    {
        QWidget w;
        auto *bell = new QPushButton(QStringLiteral("Bell"));
        auto *badge = new ui::Badge(bell, &w);
        badge->resize(80, 60);
        w.show();
        badge->setCount(0);
        QVERIFY(!badge->mark()->isVisible());
        badge->setCount(5);
        QVERIFY(badge->mark()->isVisible());
        QCOMPARE(badge->label(), QStringLiteral("5"));
        badge->setCount(120);
        QCOMPARE(badge->label(), QStringLiteral("99+"));
        // The mark sits on the child's top-right corner.
        const QRect mark = badge->mark()->geometry();
        QVERIFY(mark.contains(QPoint(bell->geometry().right(), bell->geometry().top())));
        badge->setLabel(QString());
        QCOMPARE(badge->mark()->size(), QSize(6, 6));
    }

    void spinnerTurnsOnlyWhileShown()
    {
        QWidget w;
        auto *spinner = new ui::Spinner(&w);
        spinner->setDiameter(24);
        QCOMPARE(spinner->sizeHint(), QSize(24, 24));
        w.show();
        QVERIFY(spinner->isSpinning());
        spinner->hide();
        QVERIFY(!spinner->isSpinning());
    }

    // A card's shadow lies beneath it, darkening the page just outside the card, and follows
    // the card's place, size, visibility and parent; it goes with the card.
    void dropShadowFollowsItsCard()
    {
        QWidget page;
        page.resize(400, 300);
        page.setStyleSheet(QStringLiteral("background: white;"));
        auto *card = new QFrame(&page);
        card->setStyleSheet(QStringLiteral("background: white; border-radius: 12px;"));
        card->setGeometry(50, 50, 200, 100);
        const QPointer<ui::DropShadow> shadow = new ui::DropShadow(card, {QColor(0, 0, 0, 160), QPointF(0, 4), 8, 12});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(shadow->parentWidget(), &page);
        QCOMPARE(shadow->geometry(), QRect(42, 46, 216, 116)); // the blur's reach around the card, moved by its offset
        QVERIFY(page.children().indexOf(shadow) < page.children().indexOf(card));
        QVERIFY(shadow->isVisible());
        const QImage shot = page.grab().toImage();
        const auto darkness = [&](int x, int y) { return 255 - qGray(shot.pixel(x, y)); };
        QVERIFY(darkness(150, 153) > 20);                  // just below the card
        QVERIFY(darkness(150, 153) > darkness(150, 47));   // more below than above: the offset
        QCOMPARE(darkness(150, 100), 0);                   // the card itself is drawn over it
        QCOMPARE(darkness(150, 250), 0);                   // far from the card, none

        card->setGeometry(60, 70, 100, 50);
        QCOMPARE(shadow->geometry(), QRect(52, 66, 116, 66));
        card->hide();
        QVERIFY(!shadow->isVisible());
        card->show();
        QVERIFY(shadow->isVisible());
        card->raise();
        QVERIFY(page.children().indexOf(shadow) == page.children().indexOf(card) - 1);

        // A card made before its place: the shadow joins it there, and never shows as a window.
        auto *loose = new QFrame;
        const QPointer<ui::DropShadow> looseShadow = new ui::DropShadow(loose, {QColor(0, 0, 0, 160), QPointF(0, 4), 8, 12});
        QVERIFY(!looseShadow->isVisible());
        auto *column = new QVBoxLayout(&page);
        column->addWidget(loose);
        QCOMPARE(looseShadow->parentWidget(), &page);
        QTRY_VERIFY(looseShadow->isVisible());

        delete card;
        QVERIFY(shadow.isNull());
        delete loose;
        QVERIFY(looseShadow.isNull());
    }

    // A change inside a card with a shadow repaints that change, not the rest of the card.
    void aChangeInsideAShadowedCardRepaintsOnlyItself()
    {
        QWidget page;
        page.resize(400, 300);
        auto *card = new QFrame(&page);
        card->setGeometry(50, 50, 200, 120);
        auto *title = new QLabel(QStringLiteral("Current Cart"), card);
        title->setGeometry(10, 10, 180, 30);
        auto *figure = new QLabel(QStringLiteral("0.00"), card);
        figure->setGeometry(10, 70, 180, 30);
        new ui::DropShadow(card, {QColor(0, 0, 0, 20), QPointF(0, 4), 8, 12});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.repaint(); // what showing left to paint is done
        test::PaintCounter titlePaints(title), figurePaints(figure);
        figure->setText(QStringLiteral("120.00"));
        QTRY_VERIFY(figurePaints.count() > 0);
        QCOMPARE(titlePaints.count(), 0);
    }

    // A filled icon keeps its inner mark in any colour: the tick of the check circle is cut out
    // of the disc, so a white icon on a green button still shows it.
    void checkCircleKeepsItsTickInAnyColour()
    {
        for (const QColor &colour : {QColor(Qt::white), QColor(0x22, 0xC5, 0x5E)}) {
            const QImage image = ui::Icons::pixmap(ui::Icon::checkCircle, colour, 48).toImage();
            QCOMPARE(qAlpha(image.pixel(21, 31)), 0);       // the tick's corner (10.5, 15.5 of 24)
            QCOMPARE(qAlpha(image.pixel(24, 8)), 255);      // the disc above it
            QCOMPARE(QColor(image.pixel(24, 8)).rgb(), colour.rgb());
            QCOMPARE(qAlpha(image.pixel(1, 1)), 0);         // outside the disc
        }
    }

    // An icon is drawn once for each colour, size and pixel ratio, and each of those is its own.
    void iconsAreDrawnOncePerColourAndSize()
    {
        const QColor green(0x22, 0xC5, 0x5E);
        const QPixmap first = ui::Icons::pixmap(ui::Icon::checkCircle, green, 48);
        QCOMPARE(ui::Icons::pixmap(ui::Icon::checkCircle, green, 48).cacheKey(), first.cacheKey());
        QVERIFY(ui::Icons::pixmap(ui::Icon::close, green, 48).cacheKey() != first.cacheKey());
        QCOMPARE(ui::Icons::pixmap(ui::Icon::checkCircle, green, 24).width(), 24);
        const QPixmap sharp = ui::Icons::pixmap(ui::Icon::checkCircle, green, 24, 2.0);
        QCOMPARE(sharp.width(), 48);
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        const QImage faded = ui::Icons::pixmap(ui::Icon::checkCircle, QColor(0x22, 0xC5, 0x5E, 128), 48).toImage();
        QVERIFY(qAbs(qAlpha(faded.pixel(24, 8)) - 128) <= 2);
        QCOMPARE(qAlpha(first.toImage().pixel(24, 8)), 255);
    }

    void networkImagesAreFetchedOnceAndCached()
    {
        test::TestEnv env;
        state::AppScope scope;
        scope.install(std::make_unique<http::HttpClient>());
        int requests = 0;
        http::HttpClient::registerHost(QStringLiteral("images.tolvex.invalid"), [&requests](http::HttpRequest request) -> QCoro::Task<http::HttpResponse> {
            ++requests;
            co_await async::delay(1ms); // answer later, as a server would
            if (request.url.path() == QLatin1String("/logo.png"))
                co_return http::HttpResponse::fromBytes(200, pngBytes(Qt::red), "image/png");
            if (request.url.path() == QLatin1String("/text"))
                co_return http::HttpResponse::fromBytes(200, "not an image", "text/plain");
            co_return http::HttpResponse::fromBytes(404, {}, "text/plain");
        });
        const QUrl logo(QStringLiteral("http://images.tolvex.invalid/logo.png"));
        const QImage first = async::runSync(ui::NetworkImageCache::load(logo));
        QCOMPARE(first.pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(requests, 1);
        ui::NetworkImageCache::clearMemory();
        QVERIFY(!ui::NetworkImageCache::cached(logo).isNull()); // from the disk copy
        async::runSync(ui::NetworkImageCache::load(logo));
        QCOMPARE(requests, 1);
        QVERIFY(QDir(ui::NetworkImageCache::cacheDir()).exists());

        QVERIFY_THROWS_EXCEPTION(std::exception, async::runSync(ui::NetworkImageCache::load(
                                                     QUrl(QStringLiteral("http://images.tolvex.invalid/missing.png")))));
        QVERIFY_THROWS_EXCEPTION(std::exception, async::runSync(ui::NetworkImageCache::load(
                                                     QUrl(QStringLiteral("http://images.tolvex.invalid/text")))));
        http::HttpClient::unregisterHost(QStringLiteral("images.tolvex.invalid"));
    }

    // A container with a sheet of its own whose children were styled and that went before it was
    // shown: a later container made at its address styles its own children with its own sheet,
    // not the one that went.
    void aSheetThatWentNeverStylesALaterWidget()
    {
        ui::installStyleSheetHolderPolish();
        const QString sheetBefore = qApp->styleSheet();
        qApp->setStyleSheet(QStringLiteral("QPushButton { color: #2563eb; }"));
        const auto restore = qScopeGuard([&] { qApp->setStyleSheet(sheetBefore); });
        QWidget window;
        window.resize(300, 200);
        window.show();
        // Every holder is made in this one place, where the one before went: the allocator's
        // choice of address (AddressSanitizer never hands a freed one out again at once) does
        // not decide whether the case happens.
        std::optional<QWidget> holder;
        const auto colourIn = [&window, &holder](const QString &sheet) {
            holder.emplace(&window);
            holder->setStyleSheet(sheet);
            auto *label = new QLabel(QStringLiteral("Close Ticket?"), &*holder);
            label->ensurePolished();
            const QColor text = label->palette().color(QPalette::WindowText);
            holder.reset();
            return text;
        };
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(colourIn(QStringLiteral("QLabel { color: #1e293b; }")).name(), QStringLiteral("#1e293b"));
            QCOMPARE(colourIn(QStringLiteral("QLabel { color: #f1f5f9; }")).name(), QStringLiteral("#f1f5f9"));
        }
    }

    // An unfocused drop-down, number field or slider lets the wheel scroll the page; once the
    // user clicks into it, the wheel changes its value. Scroll bars keep scrolling.
    void theWheelChangesOnlyAFocusedControl()
    {
        ui::installWheelGuard();
        QScrollArea page;
        page.resize(300, 200);
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        auto *combo = new QComboBox;
        combo->addItems({QStringLiteral("30 days"), QStringLiteral("90 days"), QStringLiteral("1 year")});
        combo->setCurrentIndex(1);
        auto *spin = new QSpinBox;
        spin->setValue(5);
        auto *slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 2);
        slider->setValue(1);
        for (QWidget *control : std::initializer_list<QWidget *>{combo, spin, slider})
            layout->addWidget(control);
        layout->addSpacing(1000);
        page.setWidget(content);
        page.show();
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        if (QWidget *focused = QApplication::focusWidget()) // the window gave its first control the focus
            focused->clearFocus();
        QScrollBar *bar = page.verticalScrollBar();
        for (QWidget *control : std::initializer_list<QWidget *>{combo, spin, slider}) {
            bar->setValue(0);
            test::turnWheelOver(control);
            QCOMPARE(combo->currentIndex(), 1);
            QCOMPARE(spin->value(), 5);
            QCOMPARE(slider->value(), 1);
            QVERIFY2(bar->value() > 0, control->metaObject()->className());
        }
        combo->setFocus();
        QTRY_VERIFY(combo->hasFocus());
        test::turnWheelOver(combo);
        QCOMPARE(combo->currentIndex(), 2);
        spin->setFocus();
        QTRY_VERIFY(spin->hasFocus());
        test::turnWheelOver(spin, 1);
        QCOMPARE(spin->value(), 6);
        const int before = bar->value();
        test::turnWheelOver(bar);
        QVERIFY(bar->value() > before);
    }
};

QTEST_MAIN(TestUiKit)
#include "tst_ui_kit.moc"
