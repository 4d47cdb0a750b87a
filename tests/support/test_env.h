#pragma once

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

// How many pixels of the image are within `tolerance` of the colour in each channel (for what a
// control looks like: its fill, its text, its icon).
int pixelsNear(const QImage &image, const QColor &color, int tolerance = 40);

// Saves the widget's window as `name`.png under the folder named by TOLVEX_SCREENSHOTS; does
// nothing without it.
void saveScreenshot(QWidget *widget, const QString &name);

} // namespace tolvex::test
