#include "core/services/error_logging_service.h"

#include "core/services/telemetry_context.h"
#include "platform/async/async.h"

namespace tolvex {

namespace {

struct ErrorLogState {
    QString currentScreen;
    QString sessionId;
};

} // namespace

QString errorSeverityName(ErrorSeverity severity)
{
    switch (severity) {
    case ErrorSeverity::warning:
        return QStringLiteral("warning");
    case ErrorSeverity::critical:
        return QStringLiteral("critical");
    case ErrorSeverity::error:
        break;
    }
    return QStringLiteral("error");
}

ErrorSeverity errorSeverityFromName(const QString &name)
{
    if (name == QLatin1String("warning"))
        return ErrorSeverity::warning;
    if (name == QLatin1String("critical"))
        return ErrorSeverity::critical;
    return ErrorSeverity::error;
}

QString resolutionStatusName(ResolutionStatus status)
{
    switch (status) {
    case ResolutionStatus::resolved:
        return QStringLiteral("resolved");
    case ResolutionStatus::recurred:
        return QStringLiteral("recurred");
    case ResolutionStatus::neverRecurred:
        return QStringLiteral("neverRecurred");
    case ResolutionStatus::unresolved:
        break;
    }
    return QStringLiteral("unresolved");
}

std::optional<ResolutionStatus> resolutionStatusFromName(const QString &name)
{
    for (auto status : {ResolutionStatus::unresolved, ResolutionStatus::resolved, ResolutionStatus::recurred,
                        ResolutionStatus::neverRecurred}) {
        if (resolutionStatusName(status) == name)
            return status;
    }
    return std::nullopt;
}

std::uint32_t stringHash(const QString &text)
{
    std::uint32_t h = 0;
    for (QChar unit : text) {
        h += unit.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    h &= (1u << 30) - 1;
    return h == 0 ? 1 : h;
}

LoggedError::LoggedError(const std::exception &error) : m_text(async::errorText(error)) {}
LoggedError::LoggedError(std::exception_ptr error) : m_text(async::errorText(error)) {}

QCoro::Task<> ErrorLoggingService::logError(LoggedError, docdb::Map, ErrorSeverity, std::optional<QString>)
{
    co_return;
}

QCoro::Task<> ErrorLoggingService::flushOfflineQueue() { co_return; }
QCoro::Task<> ErrorLoggingService::savePreFirebaseCrash(LoggedError, QString) { co_return; }
QCoro::Task<> ErrorLoggingService::flushPreFirebaseCrashes() { co_return; }
QCoro::Task<> ErrorLoggingService::markAppStarted() { co_return; }
QCoro::Task<> ErrorLoggingService::markCleanExit() { co_return; }

QString ErrorLoggingService::currentScreen()
{
    auto *state = telemetry::scopeState<ErrorLogState>();
    return state ? state->currentScreen : QString();
}

void ErrorLoggingService::setCurrentScreen(const QString &name)
{
    if (auto *state = telemetry::scopeState<ErrorLogState>())
        state->currentScreen = name;
}

QString ErrorLoggingService::sessionId()
{
    auto *state = telemetry::scopeState<ErrorLogState>();
    return state ? state->sessionId : QString();
}

void ErrorLoggingService::setSessionId(const QString &id)
{
    if (auto *state = telemetry::scopeState<ErrorLogState>())
        state->sessionId = id;
}

void ErrorLoggingService::clearResolvedHashesCache() {}

docdb::Map ErrorLogEntry::toFirestore() const { return {}; }
ErrorLogEntry ErrorLogEntry::fromFirestore(const docdb::Map &) { return {}; }

} // namespace tolvex
