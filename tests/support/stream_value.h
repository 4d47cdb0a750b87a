#pragma once

#include "core/services/live_stream.h"
#include "support/waits.h"

#include <QTest>

namespace tolvex::test {

// What a live stream over the database holds now: listens, waits until the database has
// answered (its listeners have heard everything started before), then stops listening.
template<typename T>
T currentValue(const LiveStream<T> &stream, docdb::DocumentDatabase &db)
{
    T value{};
    bool heard = false;
    const Subscription subscription = stream.listen([&](const T &latest) {
        value = latest;
        heard = true;
    });
    waitForIdle(db);
    if (!QTest::qWaitFor([&heard] { return heard; }, kWaitMs))
        qWarning("the stream gave no value");
    return value;
}

} // namespace tolvex::test
