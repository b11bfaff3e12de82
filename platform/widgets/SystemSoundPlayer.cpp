/*
 * Plays one sound file at a time through a QSoundEffect and holds the pointer to the player the
 * program has installed. PlayFileAsync checks the audio output and the file before it touches the
 * source; a decoding failure arrives separately, through OnStatusChanged. Both report through
 * Refuse, which drops a reason equal to the last one kept.
 */
#include "platform/widgets/SystemSoundPlayer.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <QtGlobal>

namespace platform::widgets {

namespace {

class SilentPlayer : public ISoundPlayer {
public:
    void PlayFileAsync(const QString&) override {}
};

// Returns the pointer by reference, so that the setter and the destructor can assign through the
// call.
ISoundPlayer*& Installed() {
    static ISoundPlayer* player = nullptr;
    return player;
}

}  // namespace

ISoundPlayer& InstalledSoundPlayer() {
    static SilentPlayer silent;
    ISoundPlayer* player = Installed();
    return player ? *player : silent;
}

void SetInstalledSoundPlayer(ISoundPlayer* player) { Installed() = player; }

SystemSoundPlayer::SystemSoundPlayer(QObject* parent) : QObject(parent) {}

SystemSoundPlayer::~SystemSoundPlayer() {
    // Clears the slot only if it still holds this player; another one installed since stays.
    if (Installed() == this) Installed() = nullptr;
}

bool SystemSoundPlayer::SystemHasAudioOutput() { return !QMediaDevices::audioOutputs().isEmpty(); }

void SystemSoundPlayer::PlayFileAsync(const QString& path) {
    // Asked again on each call, so an output that appears later is used by the next sound.
    const bool hasOutput = m_outputProbe ? m_outputProbe() : SystemHasAudioOutput();
    if (!hasOutput) {
        if (m_effect) m_effect->stop();
        Refuse(QStringLiteral("no audio output; sounds are not played"));
        return;
    }
    // Only a regular file that can be read: a pipe or a device would stall the decoding.
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists()) {
        Refuse(QStringLiteral("sound file not found: %1").arg(path));
        return;
    }
    if (!file.isFile() || !file.isReadable()) {
        Refuse(QStringLiteral("sound file is not a readable regular file: %1").arg(path));
        return;
    }
    if (!m_effect) {
        m_effect = new QSoundEffect(this);
        connect(m_effect, &QSoundEffect::statusChanged, this, &SystemSoundPlayer::OnStatusChanged);
    }
    // Stopped even for the same file, so that a repeated request starts it from the beginning.
    m_effect->stop();
    const QUrl source = QUrl::fromLocalFile(file.absoluteFilePath());
    // A file that failed to decode is read afresh: it may have been replaced since.
    if (m_effect->source() != source || m_effect->status() == QSoundEffect::Error) {
        // Setting the address the effect already has would not reload it, so the source is emptied
        // first.
        m_effect->setSource(QUrl());
        m_effect->setSource(source);
    }
    m_effect->play();  // while the file is decoded, it plays once that is done
    // An effect already in error keeps the last refusal, so the same failure is not logged again.
    if (m_effect->status() != QSoundEffect::Error) m_lastRefusal.clear();
}

QString SystemSoundPlayer::CurrentFile() const {
    return m_effect && IsPlaying() ? m_effect->source().toLocalFile() : QString();
}

bool SystemSoundPlayer::IsPlaying() const {
    // Loading counts as playing, because the requested sound starts once decoding ends.
    return m_effect && (m_effect->isPlaying() || m_effect->status() == QSoundEffect::Loading);
}

bool SystemSoundPlayer::IsDecoding() const { return m_effect && m_effect->status() == QSoundEffect::Loading; }

void SystemSoundPlayer::OnStatusChanged() {
    if (m_effect->status() != QSoundEffect::Error) return;
    const QString path = m_effect->source().toLocalFile();
    Refuse(QStringLiteral("sound file could not be decoded as a wave file: %1").arg(path));
}

void SystemSoundPlayer::Refuse(const QString& reason) {
    // Only the latest reason is compared: A, A, B, A with no clearing in between logs three lines.
    if (reason == m_lastRefusal) return;
    m_lastRefusal = reason;
    Log(reason);
}

void SystemSoundPlayer::Log(const QString& line) {
    if (m_logger) {
        m_logger(line);
    } else {
        // The line goes in as an argument, not as the format, so a "%" in a path prints as it is.
        qWarning("sound player: %s", qUtf8Printable(line));
    }
}

}  // namespace platform::widgets
