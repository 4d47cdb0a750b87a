#pragma once

#include <QCoroTask>
#include <QString>

#include <cstddef>

namespace tolvex::backend::passwords {

// Argon2id work factors. Interactive is for real accounts; tests may choose the minimum.
struct Cost {
    unsigned long long opsLimit = 0;
    std::size_t memLimit = 0;
    static Cost interactive();
    static Cost minimum();
};

// Both run on a worker thread: hashing takes tens of milliseconds and 64 MiB by design.
QCoro::Task<QString> hash(QString password, Cost cost);
QCoro::Task<bool> verify(QString storedHash, QString password);

} // namespace tolvex::backend::passwords
