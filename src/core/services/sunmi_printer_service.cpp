/*
 * Stands in for a handheld terminal's printer on a platform without one: isAvailable answers
 * false, and printReceipt ends in its catch block, which logs the reason and returns false.
 */
#include "core/services/sunmi_printer_service.h"

#include "models/bill_model.h"
#include "platform/async/async.h"
#include "platform/log/debug_log.h"

#include <stdexcept>

namespace tolvex {

QCoro::Task<bool> SunmiPrinterService::isAvailable() { co_return false; }

QCoro::Task<> SunmiPrinterService::ensureInit()
{
    throw std::runtime_error("This device has no built-in handheld printer");
    // Makes this function a coroutine, so the exception is stored in the task and surfaces at the
    // caller's co_await.
    co_return;
}

QCoro::Task<bool> SunmiPrinterService::printReceipt(BillModel bill, ReceiptTexts texts)
{
    try {
        co_await ensureInit();
        // Unreachable here: a bound terminal printer would take these bytes as they are.
        const QByteArray bytes = EscPosBuilder::buildReceipt(bill, texts);
        throw std::runtime_error("No terminal printer took the " + std::to_string(bytes.size()) + " bytes");
    } catch (const std::exception &error) {
        debugLog::failure(QStringLiteral("Sunmi"), QStringLiteral("Sunmi receipt error: ") + async::errorText(error));
        co_return false;
    }
}

} // namespace tolvex
