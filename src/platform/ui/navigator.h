#pragma once

// What a screen may ask of the program's navigation, without knowing the router behind it: go
// to a location (replacing the stack), push one over the current page, and go back. The router
// implements it; screens, widgets and services below the router take a Navigator, or find the
// program's one in the application scope (`scope.find<Navigator>()`, absent in tests that build
// a screen without a router).
//
// Locations are the program's own paths with an optional query ("/customer/abc", "/settings/general").

#include <QString>

namespace tolvex {

class Navigator {
public:
    virtual ~Navigator() = default;

    // Replaces the whole stack with the page at `location`.
    virtual void go(const QString &location) = 0;
    // Opens the page at `location` over the current one.
    virtual void push(const QString &location) = 0;
    // Removes the top page; false when only one page is left.
    virtual bool pop() = 0;
    virtual bool canPop() const = 0;
    // True when the page on top has somewhere to go back to.
    virtual bool canGoBack() const = 0;
    // Pops a pushed page, or goes back to where a page that replaced the stack was opened from.
    virtual void back() = 0;
    // The full location of the page on top.
    virtual QString location() const = 0;
};

// A section screen of a frame that the frame keeps, hidden, while another of its sections shows,
// and shows again on the next visit instead of building it anew. The router keeps it only at its
// plain address (no parameters, no query) and only for the session it was built in.
class KeptScreen {
public:
    virtual ~KeptScreen() = default;
    // Another section took its place: stop the work whose only use is what the screen shows.
    virtual void screenLeft() = 0;
    // Shown again: bring what it shows up to date and start over what a new screen starts with.
    virtual void screenReentered() = 0;
};

} // namespace tolvex
