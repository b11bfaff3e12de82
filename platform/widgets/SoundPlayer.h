// Playing a sound file without waiting for it to end. The interface names what the notices need;
// SystemSoundPlayer plays on the system's audio, and the program installs one at its start.
#pragma once

#include <QString>

namespace platform::widgets {

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Starts playing the file and returns at once; a sound still playing stops. A missing or
    // unreadable file plays nothing.
    virtual void PlayFileAsync(const QString& path) = 0;
};

// The player the program installed (SetInstalledSoundPlayer), else one that plays nothing. GUI
// thread only.
ISoundPlayer& InstalledSoundPlayer();
// Installs `player` (null: none) for the program; it must outlive its installation.
void SetInstalledSoundPlayer(ISoundPlayer* player);

}  // namespace platform::widgets
