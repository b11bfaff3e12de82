// A fixture for the main window offscreen: its own data folder and registry store, the engine's
// state reset, prompts that answer from a script and record what they were asked, and a sound
// player that records what it was told to play.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/main/QuillbeamDlg.h"
#include "platform/core/Registry.h"
#include "platform/widgets/SoundPlayer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"

namespace qbtest {

class RecordingPrompts : public mainwnd::MainPrompts {
public:
    struct Box {
        std::string text;
        std::string caption;
        uint32_t style = 0;
    };
    int32_t MessageBox(QWidget*, const std::string& text, const std::string& caption, uint32_t style,
                       bool* checked) override {
        boxes.push_back({text, caption, style});
        if (checked && uncheck) *checked = false;
        if (duringBox) duringBox();  // what the box's event loop lets happen meanwhile
        if (!answers.empty()) {
            const int32_t answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return (style & 0x0F) == MB_YESNO ? IDNO : IDOK;
    }
    int Choose(QWidget*, const std::string& text, const std::string& caption,
               const std::vector<std::string>& buttons) override {
        boxes.push_back({text, caption, 0});
        choiceButtons.push_back(buttons);
        if (duringChoice) duringChoice();  // what the question's event loop lets happen meanwhile
        if (!choices.empty()) {
            const int choice = choices.front();
            choices.pop_front();
            return choice;
        }
        return static_cast<int>(buttons.size()) - 1;  // the last answer (Quit Without Saving, Cancel)
    }
    std::optional<std::string> OpenDataFileName(QWidget*) override { return openName; }
    std::optional<std::string> SaveDataFileName(QWidget*) override { return saveName; }
    std::optional<std::string> AskItemNumber(QWidget*) override { return itemNumber; }
    int RunModal(QDialog& dialog) override {
        ++modals;
        return onModal ? onModal(dialog) : 0;
    }
    void RunSettingsSheet(QWidget*, ISettingsSheetOwner&, const QMetaObject* page) override {
        ++sheets;
        startPage = page;
    }
    int modals = 0;
    int sheets = 0;
    const QMetaObject* startPage = nullptr;
    std::function<int(QDialog&)> onModal;  // acts in the dialog in place of the user
    std::deque<int> choices;               // the next answers of Choose; then its last button
    std::vector<std::vector<std::string>> choiceButtons;

    std::vector<Box> boxes;
    std::deque<int32_t> answers;  // the next answers; then No (or OK)
    std::function<void()> duringBox;
    std::function<void()> duringChoice;
    bool uncheck = false;  // the user unticks "Do not show again"
    std::optional<std::string> openName, saveName, itemNumber;
};

class RecordingSoundPlayer : public platform::widgets::ISoundPlayer {
public:
    void PlayFileAsync(const QString& path) override { played.push_back(path.toStdString()); }
    std::vector<std::string> played;
};

// A setting as the registry store holds it (none when the key or the value is missing).
inline std::optional<std::string> StoredSetting(const char* name) {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kSettingsKeyPath, platform::KEY_READ, &key) !=
        platform::ERROR_SUCCESS)
        return std::nullopt;
    auto value = platform::RegGetString(key, name);
    platform::RegCloseKey(key);
    return value;
}

// Runs the event loop until `done` holds or `bound` passes.
inline bool ProcessEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    QElapsedTimer timer;
    timer.start();
    const auto limit = Scaled(bound).count();
    while (!done()) {
        if (timer.elapsed() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineState();
        data.emplace("XDG_DATA_HOME", home.path() + "/data");
        registry.emplace("QUILLBEAM_REGISTRY_DIR", home.path() + "/registry");
        prompts = std::make_shared<RecordingPrompts>();
    }
    void TearDown() override {
        dlg.reset();
        ResetEngineState();
    }

    // Settings that a test wants in the store before the window loads it.
    void StoreSettings(const std::function<void()>& set) {
        theSettings.Clear();
        set();
        ASSERT_TRUE(theSettings.SaveToRegistry(kSettingsKeyPath));
        theSettings.Clear();
    }

    CQuillbeamDlg& Open(bool trayAvailable = false) {
        CQuillbeamDlg::Options options;
        options.prompts = prompts;
        options.soundPlayer = &sounds;
        options.trayAvailable = trayAvailable;
        options.startHandoverServer = false;
        options.helpFile = helpFile;
        options.runtimeFolder = runtimeFolder;
        dlg = std::make_unique<CQuillbeamDlg>(options);
        EXPECT_TRUE(dlg->OnInitDialog());
        return *dlg;
    }

    std::string DataFile() const { return home.path() + "/data/Kestrelwick/Quillbeam/auctions.qzb"; }

    TempDir home;
    std::optional<ScopedEnv> data, registry;
    std::shared_ptr<RecordingPrompts> prompts;
    RecordingSoundPlayer sounds;
    std::string helpFile;       // the window's help collection (none by default)
    std::string runtimeFolder;  // the window's last place for a rescue copy (none by default)
    std::unique_ptr<CQuillbeamDlg> dlg;
};

}  // namespace qbtest
