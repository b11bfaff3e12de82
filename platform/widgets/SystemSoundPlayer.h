// The sound player on the system's audio (Qt Multimedia's sound effect: wave files, as the
// program's sounds are). GUI thread only.
//
// It never fails its caller and never waits: where the system has no audio output (a server, a
// CI run, no sound server running) or the file cannot be played (missing, not a regular file,
// unreadable, not a wave file it can decode), nothing plays and the reason is logged, once for as
// long as it holds. A named pipe or a device in the file's place is refused before anything
// opens it. A new sound stops the one playing, as the system's own "play a sound" call does.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "platform/widgets/SoundPlayer.h"

class QSoundEffect;

namespace platform::widgets {

class SystemSoundPlayer : public QObject, public ISoundPlayer {
    Q_OBJECT
public:
    // Where the player's notes go (by default the Qt message log, as warnings).
    using Logger = std::function<void(const QString& line)>;
    // Whether the system offers an audio output now (tests replace it).
    using OutputProbe = std::function<bool()>;

    explicit SystemSoundPlayer(QObject* parent = nullptr);
    ~SystemSoundPlayer() override;

    void PlayFileAsync(const QString& path) override;

    void SetLogger(Logger logger) { m_logger = std::move(logger); }
    void SetOutputProbe(OutputProbe probe) { m_outputProbe = std::move(probe); }

    // The file of the sound playing or about to play (after its decoding); empty when none.
    QString CurrentFile() const;
    // True while a sound plays or waits for its decoding.
    bool IsPlaying() const;
    // True while the file of the last sound is being decoded.
    bool IsDecoding() const;

    // True when the system offers an audio output (Qt Multimedia's list of outputs is not empty).
    static bool SystemHasAudioOutput();

private:
    void Log(const QString& line);
    // Logs why nothing plays, once: the same reason is not logged again until a sound played.
    void Refuse(const QString& reason);
    void OnStatusChanged();

    Logger m_logger;
    OutputProbe m_outputProbe;
    QSoundEffect* m_effect = nullptr;  // made with the first sound that an output can play
    QString m_lastRefusal;             // reason and file of the last refusal logged
};

}  // namespace platform::widgets
