#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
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

QStringList clippedTextFields(QWidget *root)
{
    QStringList clipped;
    for (QLineEdit *field : root->window()->findChildren<QLineEdit *>()) {
        if (!field->isVisible() || !field->hasFrame())
            continue;
        QStyleOptionFrame option;
        option.initFrom(field);
        option.rect = field->rect();
        option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
        const QRect text = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
        if (text.height() < field->fontMetrics().height())
            clipped << QStringLiteral("%1 (%2 < %3)").arg(field->objectName().isEmpty() ? field->placeholderText() : field->objectName())
                           .arg(text.height()).arg(field->fontMetrics().height());
    }
    return clipped;
}

void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    widget->window()->grab().save(QStringLiteral("%1/%2.png").arg(folder, name));
}

} // namespace tolvex::test
