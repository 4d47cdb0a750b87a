#pragma once

// The point of sale's coloured messages: one place for their colours and durations.

#include "platform/ui/snack_bar.h"

#include <QColor>

#include <chrono>

namespace tolvex::posSnack {

inline const QColor error{0xEF, 0x44, 0x44};
inline const QColor warning{0xF5, 0x9E, 0x0B};

inline ui::SnackBarOptions coloured(const QColor &background, std::chrono::milliseconds duration = std::chrono::seconds(4))
{
    ui::SnackBarOptions options;
    options.backgroundColor = background;
    options.duration = duration;
    return options;
}

} // namespace tolvex::posSnack
