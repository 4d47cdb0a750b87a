#pragma once

// A wait that ended because what it waited on went away (a database closed, a program ending)
// rather than because anything failed. Such an end is not a fault: it is neither reported nor
// shown as one.

#include <exception>
#include <stdexcept>

namespace tolvex::async {

// Mixed into an exception type (beside its std::exception base) to mark it as such an end.
class Abandoned {
public:
    virtual ~Abandoned() = default;
};

// The plain form: a wait on something that went away first.
class AbandonedError : public std::runtime_error, public Abandoned {
public:
    using std::runtime_error::runtime_error;
};

inline bool isAbandoned(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Abandoned &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tolvex::async
