#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QColor;
class QImage;
class QWidget;

namespace tolvex::test {

// A throw-away data folder (and documents folder) for one test; the user's own are never touched.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    QString dataDir() const { return m_dir.path() + QStringLiteral("/data"); }
    QString documentsDir() const { return m_dir.path() + QStringLiteral("/documents"); }
    QString path(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

private:
    QTemporaryDir m_dir;
};

// PATH naming an empty folder while it lives: no program is found by name, as on a machine
// without the package that installs it.
class ProgramsMissing {
public:
    ProgramsMissing();
    ~ProgramsMissing();
    ProgramsMissing(const ProgramsMissing &) = delete;
    ProgramsMissing &operator=(const ProgramsMissing &) = delete;

private:
    QTemporaryDir m_empty;
    QByteArray m_savedPath;
};

// Turns the mouse wheel over the widget's centre by `notches` (negative: towards the user, the
// page moves down) as the window system delivers it: the application offers an event that the
// widget ignores to its parents.
void turnWheelOver(QWidget *widget, int notches = -1);

// The choices of the open "Print or save" dialog of a PDF in the widget's window, as shown.
QStringList pdfDestinations(QWidget *widget);
// Picks the choice with that text in the open "Print or save" dialog and continues.
void choosePdfDestination(QWidget *widget, const QString &choice);

// Deletes at once what waits for deletion: the page that a router has just left is then gone,
// before any task it started can resume.
void flushDeletions();
// How many pixels of the image are within `tolerance` of the colour in each channel (for what a
// control looks like: its fill, its text, its icon).
int pixelsNear(const QImage &image, const QColor &color, int tolerance = 40);

// Saves the widget's window as `name`.png under the folder named by TOLVEX_SCREENSHOTS; does
// nothing without it.
void saveScreenshot(QWidget *widget, const QString &name);

} // namespace tolvex::test
