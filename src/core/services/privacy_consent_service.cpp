/*
 * Gathers the signed-in user's stored data into one JSON text. It reads the profile, then the
 * listed subcollections, then the transactions beneath each customer, adds a block of metadata,
 * and formats the result on a worker thread. Documents are fetched one page after another, but
 * each collection and finally the whole export are held in memory. A failed read ends the export
 * with an exception, so no partial text is returned.
 */
#include "core/services/privacy_consent_service.h"

#include "core/services/service_scope.h"
#include "core/services/telemetry_context.h"
#include "core/utils/json_value.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <stdexcept>

namespace tolvex {

using docdb::Array;
using docdb::Map;
using docdb::Value;

namespace privacyExport {

// Only names in this list are exported from under the user's document; a new subcollection must be
// added here by hand. Each name also becomes a key of the exported JSON.
const char *const kSubcollections[] = {"products", "bills",         "customers",     "expenses", "transactions",
                                       "settings", "attendance", "notifications", "counters"};

// The document's fields with its id first.
Value documentWithId(const docdb::DocumentSnapshot &doc)
{
    Map fields{{QStringLiteral("id"), doc.id()}};
    for (const auto &[key, value] : doc.data())
        fields.insert(key, value);
    return fields;
}

// Every document of the collection, in document-id order, read a page at a time.
QCoro::Task<Array> readWholeCollection(docdb::CollectionRef collection)
{
    Array documents;
    docdb::Query page = collection.limit(PrivacyConsentService::exportPageSize);
    for (;;) {
        const docdb::QuerySnapshot snapshot = co_await page.get();
        for (const docdb::DocumentSnapshot &doc : snapshot.docs())
            documents.push_back(documentWithId(doc));
        // A short page is the last one. When the count is an exact multiple of the page size, one
        // more read returns an empty page and ends the loop. This check also ensures that back()
        // below has a document to take.
        if (snapshot.size() < std::size_t(PrivacyConsentService::exportPageSize))
            break;
        page = collection.limit(PrivacyConsentService::exportPageSize).startAfterDocument(snapshot.docs().back());
    }
    co_return documents;
}

// Formatting a large export would block the calling thread, so it runs in the thread pool. The map
// is moved into the lambda, which leaves the worker with its own data.
QCoro::Task<QString> indentedJsonOnWorker(Map data)
{
    auto future = QtConcurrent::run([data = std::move(data)] { return jsonValue::toJsonText(Value(data), true); });
    co_return co_await future;
}

} // namespace privacyExport

QCoro::Task<QString> PrivacyConsentService::exportAllUserData()
{
    using namespace privacyExport;
    std::optional<telemetry::CurrentUser> user;
    // A failing lookup is treated like a missing user: `user` stays empty and the check below
    // throws "Not authenticated".
    try {
        user = telemetry::currentUser();
    } catch (...) {
    }
    if (!user || user->uid.isEmpty())
        throw std::runtime_error("Not authenticated");

    try {
        docdb::DocumentDatabase &db = scopeDatabase();
        const docdb::DocumentRef profileRef = db.doc(QStringLiteral("users/") + user->uid);
        Map exported;
        const docdb::DocumentSnapshot profile = co_await profileRef.get();
        // A missing profile only leaves out its key; the subcollections are still read.
        if (profile.exists())
            exported.insert(QStringLiteral("profile"), profile.data());

        for (const char *name : kSubcollections) {
            const docdb::CollectionRef collection = profileRef.collection(QString::fromLatin1(name));
            Array documents = co_await readWholeCollection(collection);
            // Empty collections are left out, so an absent key in the export means that no
            // documents were found.
            if (!documents.empty())
                exported.insert(QString::fromLatin1(name), std::move(documents));
        }

        // Transactions kept beneath a customer are not part of the customer's document, so each
        // customer's own collection is read as well, one after another.
        const docdb::CollectionRef customersRef = profileRef.collection(QStringLiteral("customers"));
        const Array customers = co_await readWholeCollection(customersRef);
        Map customerTransactions;
        for (const Value &customer : customers) {
            // documentWithId put the id among the fields, which is what makes the path to the
            // nested collection possible here.
            const QString customerId = customer.toMap().value(QStringLiteral("id")).toString();
            const docdb::CollectionRef transactions = customersRef.doc(customerId).collection(QStringLiteral("transactions"));
            Array entries = co_await readWholeCollection(transactions);
            // Keyed by customer id, and only for customers with entries. If none has any, the
            // whole block is left out.
            if (!entries.empty())
                customerTransactions.insert(customerId, std::move(entries));
        }
        if (!customerTransactions.isEmpty())
            exported.insert(QStringLiteral("customerTransactions"), std::move(customerTransactions));

        // Added after all reads, so `exportedAt` marks the end of the gathering. An empty email is
        // written as null rather than as empty text.
        exported.insert(QStringLiteral("exportMetadata"),
                        Map{{QStringLiteral("exportedAt"), Clock::now().toIso8601Local()},
                            {QStringLiteral("userId"), user->uid},
                            {QStringLiteral("email"), user->email.isEmpty() ? Value() : Value(user->email)},
                            {QStringLiteral("appVersion"), telemetry::appVersionText()}});
        QString text = co_await indentedJsonOnWorker(std::move(exported));
        co_return text;
    } catch (const std::exception &e) {
        // Logged here and then rethrown unchanged, so the caller still has to handle the failure.
        debugLog::warning({}, QStringLiteral("Data export failed: ") + async::errorText(e));
        throw;
    }
}

} // namespace tolvex
