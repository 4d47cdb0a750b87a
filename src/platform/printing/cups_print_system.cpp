#include "platform/printing/cups_print_system.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent>

#include <cups/cups.h>

#include <cstring>

namespace tolvex::printing {

namespace cups_jobs {

// How long one read or write on the server connection may stall before the job is asked whether
// it should go on waiting.
constexpr double kStallSeconds = 5.0;
constexpr int kConnectMillis = 5000;

// The printing workers. Kept apart from the global pool so that a stalled print server never
// holds up image or PDF work; deliberately never destroyed, so that quitting does not wait for
// a stalled connection.
QThreadPool &pool()
{
    static QThreadPool *const workers = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return *workers;
}

QString lastError() { return QString::fromUtf8(cupsLastErrorString()); }

// Whether a stalled connection should keep waiting: only while nobody gave up on it.
int keepWaiting(http_t *, void *context)
{
    const auto *abandoned = static_cast<const std::atomic_bool *>(context);
    return abandoned && abandoned->load() ? 0 : 1;
}

// A connection to the server that this thread's environment names (CUPS_SERVER or the client
// configuration), read afresh for every connection.
struct Connection {
    http_t *http = nullptr;

    explicit Connection(std::atomic_bool *abandoned)
    {
        cupsSetServer(nullptr);
        http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMillis, nullptr);
        if (http)
            httpSetTimeout(http, kStallSeconds, &keepWaiting, abandoned);
    }
    ~Connection()
    {
        if (http)
            httpClose(http);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

struct Listing {
    QList<PrinterInfo> printers;
    QString error;
};

Listing listNow()
{
    std::atomic_bool never{false};
    Connection connection(&never);
    if (!connection.http)
        return {{}, QStringLiteral("Cannot reach the print server: ") + lastError()};

    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(connection.http, &dests);
    const ipp_status_t status = cupsLastError();
    Listing listing;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t &dest = dests[i];
        if (dest.instance) // a saved set of options on a queue, not a queue of its own
            continue;
        PrinterInfo info;
        info.name = QString::fromUtf8(dest.name);
        info.isDefault = dest.is_default != 0;
        const char *uri = cupsGetOption("printer-uri-supported", dest.num_options, dest.options);
        info.address = uri ? QString::fromUtf8(uri) : info.name;
        const char *state = cupsGetOption("printer-state", dest.num_options, dest.options);
        const char *accepting = cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
        info.isAvailable = !(state && std::strcmp(state, "5") == 0) && !(accepting && std::strcmp(accepting, "false") == 0);
        // CUPS names a queue made without a driver or PPD this way.
        const char *model = cupsGetOption("printer-make-and-model", dest.num_options, dest.options);
        info.isRaw = model && std::strcmp(model, "Local Raw Printer") == 0;
        listing.printers.append(info);
    }
    cupsFreeDests(count, dests);
    // No queue at all answers "not found"; any other error with nothing listed is a failure.
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)
        listing.error = QStringLiteral("The print server did not list its printers: ") + lastError();
    return listing;
}

// Empty when the server accepted the whole job; the reason otherwise. A job that fails half way,
// or whose caller gave up, is withdrawn so that it cannot print after being reported as failed.
QString submitNow(const PrintJob &job, const JobAbandoned &abandoned)
{
    if (abandoned->load()) // its time ran out while it waited for a worker
        return QStringLiteral("The job was withdrawn after its time limit");
    Connection connection(abandoned.get());
    if (!connection.http)
        return QStringLiteral("Cannot reach the print server: ") + lastError();
    http_t *http = connection.http;
    const QByteArray queue = job.printer.toUtf8();
    const QByteArray title = job.title.toUtf8();
    const char *format = job.format == DocumentFormat::raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;

    const int jobId = cupsCreateJob(http, queue.constData(), title.constData(), 0, nullptr);
    if (jobId == 0)
        return QStringLiteral("The print server refused the job: ") + lastError();
    auto withdraw = [&](const QString &reason) {
        cupsCancelJob2(http, queue.constData(), jobId, 0);
        return reason;
    };

    if (cupsStartDocument(http, queue.constData(), jobId, title.constData(), format, 1) != HTTP_STATUS_CONTINUE)
        return withdraw(QStringLiteral("The print server refused the document: ") + lastError());
    const http_status_t written = cupsWriteRequestData(http, job.document.constData(), size_t(job.document.size()));
    // Finishing reads the server's answer and ends the request, whatever the write did.
    const ipp_status_t finished = cupsFinishDocument(http, queue.constData());
    if (written != HTTP_STATUS_CONTINUE)
        return withdraw(QStringLiteral("Not every byte reached the print server: ") + lastError());
    if (finished > IPP_STATUS_OK_EVENTS_COMPLETE)
        return withdraw(QStringLiteral("The print server did not accept the document: ") + lastError());
    if (abandoned->load())
        return withdraw(QStringLiteral("The job was withdrawn after its time limit"));
    return {};
}

} // namespace cups_jobs

QCoro::Task<QList<PrinterInfo>> CupsPrintSystem::listPrinters()
{
    auto future = QtConcurrent::run(&cups_jobs::pool(), &cups_jobs::listNow);
    const cups_jobs::Listing listing = co_await future;
    if (!listing.error.isEmpty())
        throw PrintError(listing.error.toStdString());
    co_return listing.printers;
}

QCoro::Task<> CupsPrintSystem::submit(PrintJob job, JobAbandoned abandoned)
{
    if (abandoned->load())
        throw PrintError("The job was withdrawn after its time limit");
    auto future = QtConcurrent::run(&cups_jobs::pool(), [job, abandoned] { return cups_jobs::submitNow(job, abandoned); });
    const QString error = co_await future;
    if (!error.isEmpty())
        throw PrintError(error.toStdString());
}

} // namespace tolvex::printing
