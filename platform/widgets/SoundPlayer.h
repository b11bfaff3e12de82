// Playing a sound file without waiting for it to end. The interface names what the notices need;
// a player on the system's audio stands behind it.
#pragma once

#include <string>

namespace platform::widgets {

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Starts playing the file (a path in the engine's text) and returns at once. A missing or
    // unreadable file plays nothing.
    virtual void PlayFileAsync(const std::string& path) = 0;
};

}  // namespace platform::widgets
