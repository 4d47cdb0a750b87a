#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

// Saves the widget's window as `name`.png under the folder named by TOLVEX_SCREENSHOTS; does
// nothing without it.
void saveScreenshot(QWidget *widget, const QString &name);

} // namespace tolvex::test
