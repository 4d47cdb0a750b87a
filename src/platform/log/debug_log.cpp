/*
 * Writes debug lines through qDebug, with the four fixed kinds each passing their emoji to the one
 * function that lays out the line.
 */
#include "platform/log/debug_log.h"

#include <QDebug>

namespace tolvex::debugLog {

void line(const QString &emoji, const QString &component, const QString &message)
{
    // Without a component the colon is dropped too; noquote keeps Qt from putting the strings in
    // quotation marks.
    if (component.isEmpty())
        qDebug().noquote() << emoji << message;
    else
        qDebug().noquote() << emoji << component + QLatin1Char(':') << message;
}

void success(const QString &component, const QString &message) { line(QStringLiteral("✅"), component, message); }
void failure(const QString &component, const QString &message) { line(QStringLiteral("❌"), component, message); }
void warning(const QString &component, const QString &message) { line(QStringLiteral("⚠️"), component, message); }
void info(const QString &component, const QString &message) { line(QStringLiteral("ℹ️"), component, message); }

} // namespace tolvex::debugLog
