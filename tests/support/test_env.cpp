/*
 * Gives tests their surroundings and stands in for the user's hands and eyes. TestEnv and
 * ProgramsMissing change environment variables of the whole process for as long as they live, so
 * they must outlive the code that reads them. The free functions deliver events straight to
 * widgets, work the PDF destination dialog through its object names, and measure or save what is
 * drawn.
 */
#include "support/test_env.h"
#include "support/waits.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QWidget>

namespace tolvex::test {

TestEnv::TestEnv()
{
    QDir().mkpath(dataDir());
    QDir().mkpath(documentsDir());
    qputenv("TOLVEX_DATA_DIR", dataDir().toUtf8());
    qputenv("TOLVEX_DOCUMENTS_DIR", documentsDir().toUtf8());
}

TestEnv::~TestEnv()
{
    qunsetenv("TOLVEX_DATA_DIR");
    qunsetenv("TOLVEX_DOCUMENTS_DIR");
}

} // namespace tolvex::test

namespace tolvex::test {

// PATH is saved by the initialiser before the body points it at an empty folder, where a search
// for a program by name finds nothing.
ProgramsMissing::ProgramsMissing() : m_savedPath(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(m_empty.path())); }

ProgramsMissing::~ProgramsMissing() { qputenv("PATH", m_savedPath); }

// Qt's processEvents() alone can leave deleteLater() objects waiting; a null receiver here covers
// those of every object in the calling thread.
void flushDeletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// One notch is 120 units of angle delta, so -3 notches send -360, which scrolls down. Marking the
// event spontaneous makes it pass for input from the window system.
void turnWheelOver(QWidget *widget, int notches)
{
    const QPointF local = QRectF(widget->rect()).center();
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(widget, &wheel);
}

namespace {
// Looks from the widget's window down, so any widget of that window will do. A dialog that is
// absent or hidden gives an empty list.
QList<QRadioButton *> pdfChoices(QWidget *widget)
{
    QWidget *dialog = widget->window()->findChild<QWidget *>(QStringLiteral("pdfDestinationDialog"));
    return dialog && dialog->isVisible() ? dialog->findChildren<QRadioButton *>() : QList<QRadioButton *>();
}
// A choice as read out: its whole text (a long one is drawn on more lines), without the marks
// that isolate a printer's name.
QString pdfChoiceText(const QRadioButton *choice)
{
    QString text = choice->accessibleName().isEmpty() ? choice->text() : choice->accessibleName();
    return text.remove(QChar(0x2068)).remove(QChar(0x2069));
}
} // namespace

QStringList pdfDestinations(QWidget *widget)
{
    QStringList shown;
    for (QRadioButton *choice : pdfChoices(widget))
        shown << pdfChoiceText(choice);
    return shown;
}

// `choice` must equal an entry of pdfDestinations(), without isolate marks. If none matches, the
// selection stays as it was and is still confirmed. The dialog and its confirm button must exist,
// as both are dereferenced.
void choosePdfDestination(QWidget *widget, const QString &choice)
{
    for (QRadioButton *button : pdfChoices(widget)) {
        if (pdfChoiceText(button) == choice)
            button->click();
    }
    widget->window()->findChild<QWidget *>(QStringLiteral("pdfDestinationDialog"))
        ->findChild<QPushButton *>(QStringLiteral("pdfDestinationConfirm"))
        ->click();
}

int pixelsNear(const QImage &image, const QColor &color, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Each channel is compared by itself: with tolerance 10, a red of 200 accepts 190 to
            // 210. Pixels of alpha 128 or less never count.
            if (pixel.alpha() > 128 && std::abs(pixel.red() - color.red()) <= tolerance
                && std::abs(pixel.green() - color.green()) <= tolerance && std::abs(pixel.blue() - color.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// Does nothing unless TOLVEX_SCREENSHOTS names a folder. The picture takes in the widget's whole
// window, and a running animation only brings a warning.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    // The picture shows the screen at rest: sheets slid in, swipes settled.
    if (!waitForAnimations(widget))
        qWarning("saveScreenshot: an animation still runs in %s", qPrintable(name));
    // Handles events still queued once the animations end, so that their effects are in the
    // picture.
    QCoreApplication::processEvents();
    widget->window()->grab().save(QStringLiteral("%1/%2.png").arg(folder, name));
}

} // namespace tolvex::test
