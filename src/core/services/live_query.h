#pragma once

// Live database queries and documents as LiveStreams: every snapshot becomes the value `convert`
// makes of it; a failing query, reference or conversion reaches the listener's error side.

#include "core/services/live_stream.h"
#include "platform/async/async.h"
#include "platform/docdb/document_database.h"

#include <functional>
#include <memory>
#include <vector>

namespace tolvex {

namespace liveQueryDetail {

// Listens to what `makeSource` answers (a query or a document), made anew for each listener.
template<typename T, typename Snapshot, typename Source>
LiveStream<T> listenTo(std::function<Source()> makeSource, std::function<T(const Snapshot &)> convert)
{
    return LiveStream<T>([makeSource, convert](typename LiveStream<T>::DataListener onData, typename LiveStream<T>::ErrorListener onError) {
        try {
            auto registration = std::make_shared<docdb::ListenerRegistration>(makeSource().listen(
                [convert, onData, onError](const Snapshot &snapshot) {
                    try {
                        onData(convert(snapshot));
                    } catch (const std::exception &e) {
                        onError(async::errorText(e));
                    }
                },
                [onError](const docdb::DocDbError &error) { onError(async::errorText(error)); }));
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

// Every document of each snapshot as `Model::fromFirestore` makes it, in the query's order.
template<typename Model>
LiveStream<std::vector<Model>> liveModelList(std::function<docdb::Query()> makeQuery)
{
    return liveQuery<std::vector<Model>>(std::move(makeQuery), [](const docdb::QuerySnapshot &snapshot) {
        std::vector<Model> models;
        models.reserve(snapshot.size());
        for (const auto &document : snapshot.docs())
            models.push_back(Model::fromFirestore(document));
        return models;
    });
}

template<typename T>
LiveStream<T> liveDocument(std::function<docdb::DocumentRef()> makeRef, std::function<T(const docdb::DocumentSnapshot &)> convert)
{
    return liveQueryDetail::listenTo<T, docdb::DocumentSnapshot, docdb::DocumentRef>(std::move(makeRef), std::move(convert));
}

} // namespace tolvex
