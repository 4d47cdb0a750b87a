#pragma once

// Live database queries and documents as LiveStreams: every snapshot becomes the value `convert`
// makes of it; a failing query, reference or conversion reaches the listener's error side.

#include "core/services/live_stream.h"
#include "platform/async/async.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace tolvex {

namespace liveQueryDetail {

// Listens to what `makeSource` answers (a query or a document), made anew for each listener.
template<typename T, typename Snapshot, typename Source>
LiveStream<T> listenTo(std::function<Source()> makeSource, std::function<T(const Snapshot &)> convert,
                       docdb::ListenOptions options = {})
{
    return LiveStream<T>([makeSource, convert, options](typename LiveStream<T>::DataListener onData,
                                                        typename LiveStream<T>::ErrorListener onError) {
        try {
            auto registration = std::make_shared<docdb::ListenerRegistration>(makeSource().listen(
                [convert, onData, onError](const Snapshot &snapshot) {
                    try {
                        onData(convert(snapshot));
                    } catch (const std::exception &e) {
                        onError(async::errorText(e));
                    }
                },
                [onError](const docdb::DocDbError &error) { onError(async::errorText(error)); }, options));
            return Subscription([registration] { registration->remove(); });
        } catch (const std::exception &e) {
            onError(async::errorText(e));
            return Subscription();
        }
    });
}

} // namespace liveQueryDetail

template<typename T>
LiveStream<T> liveQuery(std::function<docdb::Query()> makeQuery, std::function<T(const docdb::QuerySnapshot &)> convert)
{
    return liveQueryDetail::listenTo<T, docdb::QuerySnapshot, docdb::Query>(std::move(makeQuery), std::move(convert));
}

// Each document (of a list or a span of pointers to them, or of a query's snapshot, walked
// without a list made of it) as `decode` makes it, in order. One that cannot be decoded is left
// out and its reason added to `problems`: a single damaged document never hides the others.
template<typename Record, typename Documents, typename Decode>
std::vector<Record> decodeEach(const Documents &documents, Decode decode, QStringList &problems)
{
    std::vector<Record> records;
    records.reserve(documents.size());
    auto decodeOne = [&](const docdb::DocumentSnapshot &document) {
        try {
            records.push_back(decode(document));
        } catch (const std::exception &error) {
            problems << async::errorText(error);
        }
    };
    if constexpr (std::is_same_v<Documents, docdb::QuerySnapshot>) {
        documents.forEachDoc(decodeOne);
    } else {
        for (const auto &document : documents) {
            if constexpr (std::is_pointer_v<std::decay_t<decltype(document)>>)
                decodeOne(*document);
            else
                decodeOne(document);
        }
    }
    return records;
}

namespace liveQueryDetail {
inline void reportLeftOut(const QStringList &problems)
{
    if (!problems.isEmpty())
        debugLog::warning(QString(), QStringLiteral("Unreadable records left out: ") + problems.join(QStringLiteral("; ")));
}
} // namespace liveQueryDetail

// The same, the documents left out reported in the debug log.
template<typename Record, typename Documents, typename Decode>
std::vector<Record> decodeEachReported(const Documents &documents, Decode decode)
{
    QStringList problems;
    std::vector<Record> records = decodeEach<Record>(documents, decode, problems);
    liveQueryDetail::reportLeftOut(problems);
    return records;
}

// Every document of each snapshot as `Model::fromFirestore` makes it, in the query's order; one
// that cannot be read is left out and reported.
template<typename Model>
LiveStream<std::vector<Model>> liveModelList(std::function<docdb::Query()> makeQuery)
{
    return liveQuery<std::vector<Model>>(std::move(makeQuery), [](const docdb::QuerySnapshot &snapshot) {
        return decodeEachReported<Model>(snapshot.docs(), [](const docdb::DocumentSnapshot &document) {
            return Model::fromFirestore(document);
        });
    });
}

// `source`: where the document is read (docdb::Source).
template<typename T>
LiveStream<T> liveDocument(std::function<docdb::DocumentRef()> makeRef, std::function<T(const docdb::DocumentSnapshot &)> convert,
                           docdb::Source source = docdb::Source::Local)
{
    return liveQueryDetail::listenTo<T, docdb::DocumentSnapshot, docdb::DocumentRef>(std::move(makeRef), std::move(convert),
                                                                                       docdb::ListenOptions{.source = source});
}

} // namespace tolvex
