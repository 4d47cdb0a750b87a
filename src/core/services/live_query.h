#pragma once

// A live database query as a LiveStream: every snapshot becomes the value `convert` makes of it;
// a failing query or conversion reaches the listener's error side.

#include "core/services/live_stream.h"
#include "platform/async/async.h"
#include "platform/docdb/document_database.h"

#include <functional>
#include <memory>

namespace tolvex {

template<typename T>
LiveStream<T> liveQuery(std::function<docdb::Query()> makeQuery, std::function<T(const docdb::QuerySnapshot &)> convert)
{
    return LiveStream<T>([makeQuery, convert](typename LiveStream<T>::DataListener onData, typename LiveStream<T>::ErrorListener onError) {
        try {
            auto registration = std::make_shared<docdb::ListenerRegistration>(makeQuery().listen(
                [convert, onData, onError](const docdb::QuerySnapshot &snapshot) {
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

} // namespace tolvex
