// The swipe-to-dismiss row and the date-range picker, driven with the mouse and the keyboard.
#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/ui/date_range_picker.h"
#include "platform/ui/swipe_to_dismiss.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <QCoroSignal>

using namespace tolvex;
using ui::DateRangeSelection;
using ui::DismissDirection;

// QSignalSpy keeps a signal's arguments as QVariants. The tests read the direction back with
// value<DismissDirection>(), which needs the enum to be a known metatype.
Q_DECLARE_METATYPE(tolvex::ui::DismissDirection)

namespace {

// A list of one swipeable row (with a button inside) above a filler, in a shown window.
struct RowFixture {
    // The window owns the row and the button through Qt's parent chain, so both pointers hold for
    // as long as the fixture does. The click counter is reached through `this`, so the fixture has
    // to stay where it was built.
    QWidget window;
    QPushButton *button = nullptr;
    ui::SwipeToDismiss *row = nullptr;
    int clicks = 0;

    // Waits until the window is exposed, because dragBy and release send their events to
    // windowHandle(), which needs a window that is really on screen. With no margins or spacing
    // the row spans the whole 400 pixels, which the percentages and end points in the tests count
    // on.
    RowFixture()
    {
        window.resize(400, 200);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *content = new QWidget;
        content->setAutoFillBackground(true);
        // shortSwipeSpringsBack compares the row's height with this 56 after the row has come
        // back.
        content->setFixedHeight(56);
        auto *contentLayout = new QVBoxLayout(content);
        button = new QPushButton(QStringLiteral("Tea × 2"), content);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        contentLayout->addWidget(button);
        row = new ui::SwipeToDismiss(content, &window);
        row->setKey(QStringLiteral("p1"));
        row->setBackground(DismissDirection::endToStart, {QColor(0xEF, 0x44, 0x44), ui::Icon::deleteOutline, Qt::white, {}});
        layout->addWidget(row);
        layout->addStretch(1);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not exposed");
    }

    // In window coordinates, as dragBy and release expect. For a 400 by 56 row at the top of the
    // window this is (199, 27).
    QPoint centre() const { return row->mapTo(&window, row->rect().center()); }

    // Presses at `from` (window coordinates) and moves by `dx` in eight steps `stepMs` apart (by
    // the events' time stamps); leaves the button held. The events go through the window, so
    // they reach the control under the pointer as a real press does.
    void dragBy(QPoint from, int dx, int stepMs = 40)
    {
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, from);
        const int steps = 8;
        // Multiplying before dividing makes the last step land exactly on `dx`. For -220 the steps
        // are -27, -55 and so on to -220, while dividing first would give -27 a step and stop at
        // -216.
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(window.windowHandle(), from + QPoint(dx * i / steps, 0), stepMs);
    }
    void release(QPoint at) { QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at); }
};

// All the fixed days fall in March 2024. It is a leap year, so the February before it has 29 days,
// which the keyboard test relies on.
QDate day(int d) { return QDate(2024, 3, d); }

QPoint centreOf(ui::RangeCalendar *calendar, QDate date) { return calendar->dayRect(date).center(); }

} // namespace

// The swipe tests each build a RowFixture, drag in window coordinates and then watch the offset
// and the dismissed signal. The picker tests pin the choosable days around March 2024 and read the
// result from the calendar, the header text or the awaited answer. Only the theme and the
// registered metatype are shared between tests.
class TestListAndDateControls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the other slots, so the theme is in place before a widget is
    // built.
    void initTestCase()
    {
        qRegisterMetaType<DismissDirection>();
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light));
    }

    // ---- Swipe to dismiss ----

    void swipePastTheThresholdRemovesTheRow()
    {
        RowFixture f;
        QSignalSpy dismissed(f.row, &ui::SwipeToDismiss::dismissed);
        // Starts right of the centre so that the whole drag stays inside the window: from x 319 to
        // 99. From the centre, 220 pixels to the left would end at -21. The distance is 55 % of
        // the width, over the threshold.
        const QPoint start = f.centre() + QPoint(120, 0);
        f.dragBy(start, -220);
        QVERIFY(f.row->isDragging());
        QCOMPARE(f.row->offset(), -220.0);
        // While the row is held aside, the uncovered strip shows the red background.
        const QImage held = f.row->grab().toImage();
        // The content has moved 220 pixels left, which uncovers x 180 to 399. The sampled pixel,
        // at x 396, lies in that strip.
        QCOMPARE(held.pixelColor(f.row->width() - 4, 3), QColor(0xEF, 0x44, 0x44));
        f.release(start + QPoint(-220, 0));

        // wait() counts only signals that come after it is called, so this also requires the row
        // to emit dismissed later than the release, from the event loop.
        QVERIFY(dismissed.wait(test::kWaitMs));
        QCOMPARE(dismissed.at(0).at(0).value<DismissDirection>(), DismissDirection::endToStart);
        QVERIFY(f.row->isDismissed());
        // Retried, since the row may still be closing up when the signal arrives.
        QTRY_COMPARE(f.row->height(), 0);
        QCOMPARE(f.clicks, 0); // the drag began on the button and never clicked it
        QVERIFY(!f.button->isDown());
    }

    // Eight steps of 40 ms make the drag last 320 ms, about 250 pixels a second. Neither the
    // distance nor the speed is enough to dismiss.
    void shortSwipeSpringsBack()
    {
        RowFixture f;
        QSignalSpy dismissed(f.row, &ui::SwipeToDismiss::dismissed);
        const QPoint start = f.centre();
        f.dragBy(start, -80); // 20 % of the width, under the 40 % threshold
        QCOMPARE(f.row->offset(), -80.0);
        f.release(start + QPoint(-80, 0));
        QTRY_COMPARE(f.row->offset(), 0.0);
        QVERIFY(test::waitForAnimations(f.row)); // back at rest, not sliding away
        // Checked only after the animations have ended, since a late dismissal would otherwise go
        // unseen.
        QCOMPARE(dismissed.count(), 0);
        QCOMPARE(f.row->height(), 56);
        QCOMPARE(f.clicks, 0);
    }

    // Covers the same 80 pixels as shortSwipeSpringsBack, so only the speed can make the
    // difference.
    void aQuickFlingDismissesShortOfTheThreshold()
    {
        RowFixture f;
        QSignalSpy dismissed(f.row, &ui::SwipeToDismiss::dismissed);
        const QPoint start = f.centre();
        f.dragBy(start, -80, 5); // 80 pixels in 40 ms: 2000 pixels a second
        f.release(start + QPoint(-80, 0));
        QVERIFY(dismissed.wait(test::kWaitMs));
        QCOMPARE(dismissed.at(0).at(0).value<DismissDirection>(), DismissDirection::endToStart);
    }

    void aPlainClickStillReachesTheRow()
    {
        RowFixture f;
        QTest::mouseClick(f.button, Qt::LeftButton);
        QCOMPARE(f.clicks, 1);
        QCOMPARE(f.row->offset(), 0.0);
    }

    void aDirectionNotAllowedDoesNotMove()
    {
        RowFixture f;
        // The first flag governs the drag to the right and the second the drag to the left. The
        // 200 pixels below are half the width, over the 40 % threshold, so only the refused
        // direction keeps the row in place.
        f.row->setDirections(false, true);
        const QPoint start = f.centre();
        f.dragBy(start, 200);
        QCOMPARE(f.row->offset(), 0.0);
        f.release(start + QPoint(200, 0));
        QVERIFY(test::waitForAnimations(f.row));
        QVERIFY(!f.row->isDismissed());
    }

    void confirmationDecides_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("refused") << false;
        QTest::newRow("confirmed") << true;
    }

    void confirmationDecides()
    {
        QFETCH(bool, confirm);
        RowFixture f;
        QList<DismissDirection> asked;
        f.row->setConfirmDismiss([&asked, confirm](DismissDirection direction) -> QCoro::Task<bool> {
            asked << direction;
            // The answer comes 20 ms after the question, so the row has to cope with a reply that
            // is not there yet when the button is released.
            co_await async::delay(std::chrono::milliseconds(20));
            co_return confirm;
        });
        QSignalSpy dismissed(f.row, &ui::SwipeToDismiss::dismissed);
        const QPoint start = f.centre() + QPoint(120, 0);
        f.dragBy(start, -240);
        f.release(start + QPoint(-240, 0));
        // Compared with no wait: the question has been put, exactly once, by the time release()
        // returns.
        QCOMPARE(asked, QList<DismissDirection>{DismissDirection::endToStart});
        if (confirm) {
            QVERIFY(dismissed.wait(test::kWaitMs));
        } else {
            QTRY_COMPARE(f.row->offset(), 0.0);
            QCOMPARE(dismissed.count(), 0);
        }
    }

    // The fixture sets a background for endToStart only, so this also covers a dismissal in a
    // direction that has none.
    void dismissWithoutADrag()
    {
        RowFixture f;
        QSignalSpy dismissed(f.row, &ui::SwipeToDismiss::dismissed);
        f.row->dismiss(DismissDirection::startToEnd);
        QVERIFY(dismissed.wait(test::kWaitMs));
        QCOMPARE(dismissed.at(0).at(0).value<DismissDirection>(), DismissDirection::startToEnd);
        QCOMPARE(f.row->child()->x(), f.row->width()); // went out to the right
        QCOMPARE(f.row->key(), QStringLiteral("p1"));
    }

    // ---- Date-range picker ----

    void twoClicksPickARange()
    {
        // Choosable from 1 March 2020 to 20 March 2024, with no range chosen beforehand, so the
        // header starts with both placeholders and the confirm button is disabled.
        ui::DateRangePickerOptions options{day(1).addYears(-4), day(20), std::nullopt, day(20), {}};
        QWidget window;
        window.resize(800, 700);
        window.show();
        ui::DateRangePicker picker(options, &window);
        picker.open();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *calendar = picker.calendar();
        QCOMPARE(calendar->displayedMonth(), day(1));
        QCOMPARE(picker.headerText(), QStringLiteral("Start date – End date"));
        QVERIFY(!picker.confirmButton()->isEnabled());

        QTest::mouseClick(calendar, Qt::LeftButton, {}, centreOf(calendar, day(5)));
        QCOMPARE(picker.headerText(), QStringLiteral("Mar 5 – End date"));
        QVERIFY(picker.confirmButton()->isEnabled());
        QCOMPARE(picker.selection(), (DateRangeSelection{day(5), day(5)})); // a start alone is one day

        QTest::mouseClick(calendar, Qt::LeftButton, {}, centreOf(calendar, day(3)));
        QCOMPARE(calendar->start(), day(3)); // before the start: starts over there
        QTest::mouseClick(calendar, Qt::LeftButton, {}, centreOf(calendar, day(12)));
        QCOMPARE(picker.selection(), (DateRangeSelection{day(3), day(12)}));
        QCOMPARE(picker.headerText(), QStringLiteral("Mar 3 – Mar 12"));
        const QString picture = QDir::temp().filePath(QStringLiteral("tolvex-date-range-picker.png"));
        QVERIFY(picker.grab().save(picture));
        qInfo().noquote() << "Picker picture:" << picture;

        // A day after the last choosable one cannot be picked.
        QTest::mouseClick(calendar, Qt::LeftButton, {}, centreOf(calendar, day(21)));
        // The refused click leaves the finished range whole; it neither clears it nor starts a new
        // one.
        QCOMPARE(picker.selection(), (DateRangeSelection{day(3), day(12)}));
        // A third pick starts a new range.
        QTest::mouseClick(calendar, Qt::LeftButton, {}, centreOf(calendar, day(15)));
        QCOMPARE(calendar->start(), day(15));
        // The calendar itself tells an open range from a finished one by the invalid end, whereas
        // picker.selection() reports a lone start as a one-day range.
        QVERIFY(!calendar->end().isValid());
    }

    void monthsStayInsideTheChoosableDays()
    {
        // The first choosable day lies inside January, so January can still be shown though its
        // days before the 10th cannot be picked.
        ui::DateRangePickerOptions options{QDate(2024, 1, 10), day(20), std::nullopt, day(20), {}};
        QWidget window;
        window.resize(800, 700);
        window.show();
        ui::DateRangePicker picker(options, &window);
        // The controls are found by object name, so renaming one in the picker makes the QVERIFY
        // below fail.
        auto *previous = picker.findChild<QPushButton *>(QStringLiteral("dateRangePrevMonth"));
        auto *next = picker.findChild<QPushButton *>(QStringLiteral("dateRangeNextMonth"));
        auto *month = picker.findChild<QLabel *>(QStringLiteral("dateRangeMonthLabel"));
        QVERIFY(previous && next && month);
        QCOMPARE(month->text(), QStringLiteral("March 2024"));
        QVERIFY(!next->isEnabled());
        previous->click();
        // click() does nothing on a disabled button, so January is reached only if the button was
        // still enabled in February.
        previous->click();
        QCOMPARE(month->text(), QStringLiteral("January 2024"));
        QVERIFY(!previous->isEnabled());
        QVERIFY(next->isEnabled());
        // pick() returns whether the day was taken, here tried on both sides of the first
        // choosable day.
        QVERIFY(!picker.calendar()->pick(QDate(2024, 1, 9)));
        QVERIFY(picker.calendar()->pick(QDate(2024, 1, 10)));
    }

    void keyboardPicksFromTheFocusedDay()
    {
        ui::DateRangePickerOptions options{QDate(2020, 1, 1), day(20), std::nullopt, day(20), {}};
        QWidget window;
        window.resize(800, 700);
        window.show();
        ui::DateRangePicker picker(options, &window);
        picker.open();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *calendar = picker.calendar();
        calendar->setFocus();
        QCOMPARE(calendar->focusedDay(), day(20)); // today
        // Up goes back a week, from the 20th to the 13th, and Return picks it as the start. Two
        // steps right reach the 15th, which Space picks as the end.
        QTest::keyClick(calendar, Qt::Key_Up);
        QTest::keyClick(calendar, Qt::Key_Return);
        QTest::keyClick(calendar, Qt::Key_Right);
        QTest::keyClick(calendar, Qt::Key_Right);
        QTest::keyClick(calendar, Qt::Key_Space);
        QCOMPARE(picker.selection(), (DateRangeSelection{day(13), day(15)}));
        // Page Up keeps the day of the month, so 15 March becomes 15 February. Two weeks down is
        // then the 29th, and a third week crosses into March, which the calendar follows.
        QTest::keyClick(calendar, Qt::Key_PageUp);
        QCOMPARE(calendar->displayedMonth(), QDate(2024, 2, 1));
        QCOMPARE(calendar->focusedDay(), QDate(2024, 2, 15));
        QTest::keyClick(calendar, Qt::Key_Down);
        QTest::keyClick(calendar, Qt::Key_Down);
        QCOMPARE(calendar->focusedDay(), QDate(2024, 2, 29));
        QTest::keyClick(calendar, Qt::Key_Down); // into March
        QCOMPARE(calendar->displayedMonth(), day(1));
    }

    void showAnswersTheConfirmedRangeOrNone_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("saved") << true;
        QTest::newRow("cancelled") << false;
    }

    void showAnswersTheConfirmedRangeOrNone()
    {
        QFETCH(bool, save);
        // These options are filled in only up to the initial range, so the clock is held at 20
        // March 2024. The header expected below shows no year, which holds for days of the current
        // year.
        const ScopedFixedClock clock(Timestamp::fromLocalDate(day(20), QTime(10, 0)));
        QWidget window;
        window.resize(800, 600);
        window.show();
        ui::DateRangePickerOptions options;
        options.firstDate = QDate(2020, 1, 1);
        options.lastDate = day(20);
        options.initialRange = DateRangeSelection{QDate(2024, 2, 28), day(4)};
        // The picker is already built and open when this call returns, before the task is awaited,
        // which is why it can be looked up as a child right away.
        auto task = ui::showDateRangePicker(&window, options);
        auto *picker = window.findChild<ui::DateRangePicker *>();
        QVERIFY(picker);
        QVERIFY(picker->isOpen());
        QCOMPARE(picker->parentWidget(), &window);
        QCOMPARE(picker->calendar()->displayedMonth(), day(1)); // the month of the range's end
        QCOMPARE(picker->headerText(), QStringLiteral("Feb 28 – Mar 4"));
        // The initial range is complete, so this click starts a new one. Saving then answers 10
        // March alone, and cancelling answers nothing at all, not the initial range.
        QTest::mouseClick(picker->calendar(), Qt::LeftButton, {}, centreOf(picker->calendar(), day(10)));
        (save ? picker->confirmButton() : picker->cancelButton())->click();
        // Runs the event loop until the task finishes, so the button has to be clicked first; with
        // the picker left open this would keep waiting.
        const auto chosen = QCoro::waitFor(std::move(task));
        if (save)
            QCOMPARE(chosen, std::optional(DateRangeSelection{day(10), day(10)}));
        else
            QCOMPARE(chosen, std::nullopt);
    }

    // The second argument is the day to compare with. What counts is the calendar year, not the
    // distance: 31 December 2023 is only two months before 1 March 2024 and still gets its year.
    void formatsDaysOfOtherYearsWithTheYear()
    {
        QCOMPARE(ui::DateRangePicker::formatDay(QDate(2023, 12, 31), day(1)), QStringLiteral("Dec 31, 2023"));
        QCOMPARE(ui::DateRangePicker::formatDay(day(7), day(1)), QStringLiteral("Mar 7"));
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates when the widgets module is in use; the
// guiless variant would not do here.
QTEST_MAIN(TestListAndDateControls)
#include "tst_list_and_date_controls.moc"
