// The sound player on the system's audio, where no audio device exists (CI, offscreen): it never
// waits and never fails its caller, refuses what it cannot play (logging why, once) and hands
// real wave files to the system's player. The installed player of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/widgets/SoundPlayer.h"
#include "platform/widgets/SystemSoundPlayer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeScale.h"

using platform::widgets::InstalledSoundPlayer;
using platform::widgets::ISoundPlayer;
using platform::widgets::SetInstalledSoundPlayer;
using platform::widgets::SystemSoundPlayer;

namespace {

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A short mono 16-bit wave file of silence.
void WriteWave(const std::string& path, int samples = 2205) {
    std::string data(static_cast<size_t>(samples) * 2, '\0');
    std::string file = "RIFF";
    PutLittleEndian(file, 36 + static_cast<uint32_t>(data.size()), 4);
    file += "WAVEfmt ";
    PutLittleEndian(file, 16, 4);
    PutLittleEndian(file, 1, 2);  // PCM
    PutLittleEndian(file, 1, 2);  // mono
    PutLittleEndian(file, 22050, 4);
    PutLittleEndian(file, 44100, 4);
    PutLittleEndian(file, 2, 2);
    PutLittleEndian(file, 16, 2);
    file += "data";
    PutLittleEndian(file, static_cast<uint32_t>(data.size()), 4);
    std::ofstream(path, std::ios::binary) << file << data;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

class SoundPlayerTest : public ::testing::Test {
protected:
    SoundPlayerTest() {
        player.SetLogger([this](const QString& line) { logged << line; });
        WriteWave(dir.file("beep.wav"));
        WriteWave(dir.file("gong.wav"));
    }

    // Runs the event loop until `done` holds or the (scaled) bound passes.
    template <typename Done>
    bool Until(Done done, std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > qbtest::Scaled(bound).count()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    qbtest::TempDir dir;
    SystemSoundPlayer player;
    QStringList logged;
};

TEST_F(SoundPlayerTest, WithoutAnAudioOutputNothingPlaysAndThatIsLoggedOnce) {
    player.SetOutputProbe([] { return false; });
    for (int i = 0; i < 3; ++i) player.PlayFileAsync(Q(dir.file("beep.wav")));
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(logged, QStringList{QStringLiteral("no audio output; sounds are not played")});
}

// The system as it is: on a machine without sound (CI) the call returns without waiting for a
// device; on one with sound the file is handed on. Either way nothing fails.
TEST_F(SoundPlayerTest, TheSystemsOwnOutputNeverStopsTheCaller) {
    player.PlayFileAsync(Q(dir.file("beep.wav")));
    player.PlayFileAsync(Q(dir.file("gong.wav")));
    if (SystemSoundPlayer::SystemHasAudioOutput()) {
        EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
    } else {
        EXPECT_EQ(logged, QStringList{QStringLiteral("no audio output; sounds are not played")});
        EXPECT_FALSE(player.IsPlaying());
    }
}

TEST_F(SoundPlayerTest, WhatIsNoReadableRegularFileIsRefusedBeforeItIsOpened) {
    player.SetOutputProbe([] { return true; });
    const std::string fifo = dir.file("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        QString logged;
    } cases[] = {
        {"", QStringLiteral("sound file not found: ")},
        {dir.file("missing.wav"), Q("sound file not found: " + dir.file("missing.wav"))},
        {dir.path(), Q("sound file is not a readable regular file: " + dir.path())},
        {fifo, Q("sound file is not a readable regular file: " + fifo)},  // opening it would wait for a writer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        logged.clear();
        player.PlayFileAsync(Q(c.path));
        player.PlayFileAsync(Q(c.path));
        EXPECT_EQ(logged, QStringList{c.logged}) << "logged once";
        EXPECT_FALSE(player.IsPlaying());
    }
}

TEST_F(SoundPlayerTest, AFileThatIsNoWaveIsLoggedWhenItsDecodingFails) {
    player.SetOutputProbe([] { return true; });
    std::ofstream(dir.file("frog.wav")) << "not a wave file at all";
    player.PlayFileAsync(Q(dir.file("frog.wav")));
    const QString expected = Q("sound file could not be decoded as a wave file: " + dir.file("frog.wav"));
    EXPECT_TRUE(Until([&] { return logged.contains(expected); })) << logged.join(u'\n').toStdString();
    EXPECT_FALSE(player.IsPlaying());
}

TEST_F(SoundPlayerTest, ANewSoundTakesThePlaceOfTheOnePlaying) {
    player.SetOutputProbe([] { return true; });
    player.PlayFileAsync(Q(dir.file("beep.wav")));
    EXPECT_EQ(player.CurrentFile(), Q(dir.file("beep.wav")));
    player.PlayFileAsync(Q(dir.file("gong.wav")));
    EXPECT_EQ(player.CurrentFile(), Q(dir.file("gong.wav")));
    // The decoding ends (on Qt's loader thread) before the player goes.
    EXPECT_TRUE(Until([&] { return !player.IsDecoding(); }));
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

class RecordingPlayer : public ISoundPlayer {
public:
    void PlayFileAsync(const QString& path) override { played << path; }
    QStringList played;
};

TEST(InstalledSoundPlayerTest, SilentUntilOneIsInstalledAndAgainWhenItGoes) {
    InstalledSoundPlayer().PlayFileAsync(QStringLiteral("nothing.wav"));  // plays nothing, fails nothing
    RecordingPlayer recording;
    SetInstalledSoundPlayer(&recording);
    InstalledSoundPlayer().PlayFileAsync(QStringLiteral("win.wav"));
    EXPECT_EQ(recording.played, QStringList{QStringLiteral("win.wav")});
    SetInstalledSoundPlayer(nullptr);
    InstalledSoundPlayer().PlayFileAsync(QStringLiteral("gong.wav"));
    EXPECT_EQ(recording.played.size(), 1);

    const ISoundPlayer* gone = nullptr;
    {
        SystemSoundPlayer system;
        SetInstalledSoundPlayer(&system);
        EXPECT_EQ(&InstalledSoundPlayer(), &system);
        gone = &system;
    }
    EXPECT_NE(&InstalledSoundPlayer(), gone) << "a player uninstalls itself when it goes";
}

}  // namespace
