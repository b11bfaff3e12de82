// CQuillbeamDlg: loading and saving the data file, the save of the autosave and the shutdown, the
// rescue copy offered at start, the show filters, Refresh All and Clear Notifications.
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "Quillbeam/engine/buffer/StringTokenizer.h"
#include "Quillbeam/engine/list/RescueCopy.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "Quillbeam/ui/main/QuillbeamDlg.h"
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"
#include "Quillbeam/ui/text/EngineText.h"
#include "platform/core/KnownFolders.h"

namespace {

// What a failed save's message adds: the autosave tick tries the save again (the settings'
// whatever the list does), and so does the exit.
constexpr char kTriedAgain[] = " Quillbeam tries again with the next autosave and when it exits.";

// How many declined (or unreadable) rescue copies are remembered (the oldest are forgotten
// first); also how many unreadable copies one start passes over before it stops looking.
constexpr std::size_t kMaxRememberedRescueCopies = 32;

// The paths of rescue copies as a setting keeps them (a line each): DeclinedRescueCopies,
// UnreadableRescueCopies.
std::vector<std::string> RememberedRescueCopies(std::string_view setting) {
    CStringTokenizer lines(theSettings.GetString(setting), "\n");
    std::vector<std::string> paths;
    for (std::string path; lines.NextToken(path);) paths.push_back(path);
    return paths;
}

// A file's modification time as the user reads it, in local time.
std::string LocalTimeText(int64_t nanoseconds) {
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&seconds, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

std::string CQuillbeamDlg::DataFilePath() {
    const std::string name = theSettings.GetString(Setting::DataFile);
    if (name == kDefaultDataFile) return platform::PathJoin(theSettings.GetString(Setting::StartDir), name);
    return name;
}

std::string CQuillbeamDlg::DataFileFolder() {
    // The folder of the file the list is saved to; when it is gone, the data folder.
    const QFileInfo file(qb::text::PathToQString(DataFilePath()));
    const QDir folder = file.absoluteDir();
    if (folder.exists()) return qb::text::PathFromQString(folder.absolutePath());
    return theSettings.GetString(Setting::StartDir);
}

void CQuillbeamDlg::ReportSaveFailure(const std::string& text) {
    // A save that keeps failing (every 10 seconds while the list is changed) is told once, until
    // its text changes or a save succeeds.
    if (text == m_lastSaveFailure) return;
    m_lastSaveFailure = text;
    const std::string markup = EscapeMarkup(text);
    if (m_balloon && !m_shutDown) {
        const QPoint at = WidgetCentre(
            m_pMessagesButton ? static_cast<const QWidget*>(static_cast<QWidget*>(m_pMessagesButton)) : this);
        m_balloon->Notify("ERROR: Save Failed", markup, CBalloonLog::kTypeError, at.x(), at.y(), &m_systemLog, false);
    } else {
        m_systemLog.Add(CBalloonLog("ERROR: Save Failed", markup, CBalloonLog::kTypeError));
    }
}

bool CQuillbeamDlg::SaveDataFile(std::string* failure) {
    std::string text;
    const bool saved = SaveListAndSettings(text);
    if (saved) {
        m_lastSaveFailure.clear();
    } else {
        ReportSaveFailure(text + kTriedAgain);
    }
    if (failure) *failure = std::move(text);
    return saved;
}

bool CQuillbeamDlg::SaveListAndSettings(std::string& failure) {
    bool saved = true;
    failure.clear();
    m_listSaveFailed = m_settingsSaveFailed = m_listSaveSkipped = false;
    const std::string path = DataFilePath();
    // An unchanged list is not written over a file whose load failed: nothing would be lost.
    // Nor at all while the rescue copy's question is open (a session's save may come inside it):
    // the data file stays older than the copy, which is offered until it is answered.
    // Once it went unanswered (a termination), only an unchanged list is not written.
    m_listSaveSkipped = m_rescueQuestionOpen ||
                        (!m_auctionList.IsModified() && (m_auctionList.IsSaveBlocked(path) || m_rescueCopyUnanswered));
    if (!m_listSaveSkipped && !m_auctionList.SaveAuctionFile(path)) {
        saved = false;
        m_listSaveFailed = true;
        failure = m_auctionList.GetLastError();
    }
    StoreShowFilters();
    // The settings are written even when the data file could not be.
    if (!theSettings.SaveToRegistry(kSettingsKeyPath)) {
        saved = false;
        m_settingsSaveFailed = true;
        const std::string error = theSettings.GetLastError();
        failure += (failure.empty() ? "" : "\n") + error;
    }
    m_settingsSavePending = m_settingsSaveFailed;
    return saved;
}

void CQuillbeamDlg::StoreShowFilters() {
    if (!m_chkWinning) return;
    theSettings.SetInt(Setting::ShowWinning, m_chkWinning->isChecked() ? 1 : 0);
    theSettings.SetInt(Setting::ShowLosing, m_chkLosing->isChecked() ? 1 : 0);
    theSettings.SetInt(Setting::ShowNeutral, m_chkNeutral->isChecked() ? 1 : 0);
    theSettings.SetInt(Setting::ShowCompleted, m_chkCompleted->isChecked() ? 1 : 0);
    theSettings.SetInt(Setting::ShowInactive, m_chkInactive->isChecked() ? 1 : 0);
}

void CQuillbeamDlg::RetrySettingsSave() {
    StoreShowFilters();
    if (theSettings.SaveToRegistry(kSettingsKeyPath)) {
        m_settingsSavePending = false;
        m_lastSaveFailure.clear();
        Report("the settings were saved at the autosave after a failed save");
        return;
    }
    ReportSaveFailure(theSettings.GetLastError() + kTriedAgain);
}

void CQuillbeamDlg::ReportSettingsSaveFailure(const std::string& error) {
    m_settingsSavePending = true;
    ReportSaveFailure(error + kTriedAgain);
}

void CQuillbeamDlg::SetDataFile(const std::string& path) {
    theSettings.SetString(Setting::DataFile, path);
    ShowDataFileInTitle();
}

void CQuillbeamDlg::ShowDataFileInTitle() {
    setWindowTitle(QStringLiteral("Quillbeam - ") + qb::text::PathToQString(theSettings.GetString(Setting::DataFile)));
}

std::vector<std::string> CQuillbeamDlg::RescueFolders() const {
    const std::string dataPath = DataFilePath();
    const std::string beside =
        dataPath.find('/') == std::string::npos ? "." : dataPath.substr(0, std::max<size_t>(dataPath.rfind('/'), 1));
    std::vector<std::string> folders{beside};
    const std::string dataFolder = theSettings.GetString(Setting::StartDir);
    if (!dataFolder.empty() && dataFolder != beside) folders.push_back(dataFolder);
    if (!m_options.runtimeFolder.empty()) folders.push_back(m_options.runtimeFolder);
    return folders;
}

std::string CQuillbeamDlg::ListSaveSkippedReason() {
    const std::string dataPath = DataFilePath();
    if (m_rescueQuestionOpen || m_rescueCopyUnanswered)
        return "'" + dataPath +
               "' was left as it is, older than the rescue copy, which is offered until its question "
               "is answered";
    return "the list has no changes to save; '" + dataPath + "', which could not be loaded, was left as it is";
}

void CQuillbeamDlg::OfferRescueCopyAtStart() {
    const std::string dataPath = DataFilePath();
    const std::vector<std::string> declined = RememberedRescueCopies(Setting::DeclinedRescueCopies);
    std::vector<std::string> unreadable = RememberedRescueCopies(Setting::UnreadableRescueCopies);
    std::optional<RescueCopy> copy;
    std::unique_ptr<CAuctionList::FileRead> read;
    // Read first, as File > Load does: a copy that does not read is told (the list's message
    // handler), once: it is passed over from then on, and the next older copy is looked at.
    for (std::size_t tried = 0; tried < kMaxRememberedRescueCopies && !m_shutdownPending; ++tried) {
        copy = FindNewestRescueCopy(dataPath, RescueFolders(), declined, unreadable);
        if (!copy) return;
        Report("a rescue copy newer than the data file: '" + copy->path + "'");
        if ((read = m_auctionList.ReadAuctionFile(copy->path))) break;
        Report("the rescue copy '" + copy->path + "' could not be read; it is not offered again");
        RememberRescueCopy(Setting::UnreadableRescueCopies, copy->path);
        unreadable.push_back(copy->path);
    }
    if (!read) return;
    const std::size_t count = read->itemsRead.size();
    const std::string auctions = count == 1 ? std::string("1 auction") : std::to_string(count) + " auctions";
    // A data file that could not be loaded is not written over by the autosave.
    const std::string dataFileAfter =
        m_auctionList.IsSaveBlocked(dataPath)
            ? "The data file could not be loaded at this start, so Quillbeam does not write over it: a loaded copy "
              "is kept only in the running program until you save it with File > Save (in the data file's place "
              "or elsewhere); the autosave says it cannot save the list, and Quillbeam asks where to save it when "
              "it exits."
            : "The data file is then written with it at the next autosave.";
    const std::string text =
        "Quillbeam found a rescue copy of your auction list, written when Quillbeam was ended while it could not "
        "save the list to its data file:<br><br><font color=blue><b>" +
        EscapeMarkup(copy->path) + "</b></font><br><br>Written on <b>" + LocalTimeText(copy->modifiedNs) +
        "</b>, it holds <b>" + auctions + "</b>. The data file is older:<br><br><font color=blue><b>" +
        EscapeMarkup(dataPath) + "</b></font><br><br>Load the rescue copy in place of the list from the data file? " +
        dataFileAfter +
        " The rescue copy stays where it is either way; kept, the current list goes on and Quillbeam does not ask "
        "about this copy again.<br><br>No auction is refreshed or bid on until you answer.";
    // Until the answer no save writes the data file, whatever runs inside the question's loop.
    m_rescueQuestionOpen = true;
    const int choice = m_prompts->Choose(this, text, "Rescue Copy", {"Load Rescue Copy", "Keep Current List"});
    m_rescueQuestionOpen = false;
    if (choice == 0) {
        // The data file's auctions never started: the copy's take their place, and start with
        // the rest of the start.
        m_auctionList.ReplaceWith(std::move(read), false);
        // Tied to the data file still: the autosave writes the loaded list there.
        m_auctionList.SetModified(true);
        Report("the rescue copy '" + copy->path + "' (" + auctions + ") replaced the list; it goes to '" + dataPath +
               "' at the next save");
    } else if (choice == 1) {
        RememberRescueCopy(Setting::DeclinedRescueCopies, copy->path);
        Report("the rescue copy '" + copy->path + "' was not loaded; it is not offered again");
    } else {
        m_rescueCopyUnanswered = true;
        Report("the rescue copy question was closed without an answer; nothing was changed");
    }
}

void CQuillbeamDlg::RememberRescueCopy(std::string_view setting, const std::string& path) {
    std::vector<std::string> kept = RememberedRescueCopies(setting);
    // Copies that are gone need no remembering.
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&path](const std::string& old) {
                                  struct stat st {};
                                  return old == path || ::lstat(old.c_str(), &st) != 0;
                              }),
               kept.end());
    kept.push_back(path);
    if (kept.size() > kMaxRememberedRescueCopies) kept.erase(kept.begin(), kept.end() - kMaxRememberedRescueCopies);
    std::string lines;
    for (const std::string& line : kept) lines += (lines.empty() ? "" : "\n") + line;
    theSettings.SetString(setting, lines);
    // Saved now, so that the choice holds even when the program does not end normally.
    if (!theSettings.SaveToRegistry(kSettingsKeyPath)) ReportSettingsSaveFailure(theSettings.GetLastError());
}

void CQuillbeamDlg::OnFileLoad() {
    const std::optional<std::string> chosen = m_prompts->OpenDataFileName(this);
    if (!chosen) return;
    // The chosen file is read first: one that does not load is told and leaves the list, its
    // workers and DataFile as they were.
    std::unique_ptr<CAuctionList::FileRead> read = m_auctionList.ReadAuctionFile(*chosen);
    if (!read) return;
    // The list being replaced is saved first when it has changed; when that save fails the load
    // does not go on, so that nothing is lost. A changed list that came from a file whose load
    // failed is not saved over that file: the user chooses where it goes, or to drop it.
    bool savedFirst = false;
    auto saveFirst = [this, &savedFirst](const std::string& path) {
        savedFirst = m_auctionList.SaveAuctionFile(path);
        if (savedFirst) return true;
        m_prompts->MessageBox(this, EscapeMarkup(m_auctionList.GetLastError()) + "<br><br>The list was not replaced.",
                              "Quillbeam", mainwnd::kBoxIconError);
        return false;
    };
    if (m_auctionList.IsModified() && m_auctionList.IsSaveBlocked(DataFilePath())) {
        const int choice = m_prompts->Choose(
            this,
            "The list has changed since its file could not be loaded:<br><br><font color=blue><b>" +
                EscapeMarkup(DataFilePath()) +
                "</b></font><br><br>Save the changed list in another file before loading, or discard the changes?",
            "Load", {"Save As...", "Discard Changes", "Cancel"});
        if (choice != 0 && choice != 1) return;
        if (choice == 0) {
            const std::optional<std::string> target = m_prompts->SaveDataFileName(this);
            if (!target) return;
            if (m_auctionList.IsSaveBlocked(*target)) m_auctionList.AllowSaveOverFailedLoad();
            if (!saveFirst(*target)) return;
        }
    } else if (m_auctionList.IsModified() && !saveFirst(DataFilePath())) {
        return;
    }
    // A shutdown while a question was open has saved the list: it stays as it is.
    if (m_shutDown) return;
    // The save may have gone to the chosen file itself: what is loaded is what it holds now.
    if (savedFirst && !(read = m_auctionList.ReadAuctionFile(*chosen))) return;
    SetDataFile(*chosen);
    m_auctionList.SetTreeCallback(GridTreeCallback, m_grid);
    m_auctionList.ReplaceWith(std::move(read));
    m_grid->SetTreeUserData(&m_auctionList);
}

void CQuillbeamDlg::OnFileSave() {
    const std::optional<std::string> chosen = m_prompts->SaveDataFileName(this);
    if (!chosen) return;
    SetDataFile(*chosen);
    // The user chose this file: a file whose load failed may now be replaced by the list.
    if (m_auctionList.IsSaveBlocked(*chosen)) m_auctionList.AllowSaveOverFailedLoad();
    if (!m_auctionList.SaveAuctionFile(*chosen))
        m_prompts->MessageBox(this, EscapeMarkup(m_auctionList.GetLastError()), "Quillbeam", mainwnd::kBoxIconError);
}

// Each check box's handler: its own filter, then the rows are shown or hidden again.
void CQuillbeamDlg::OnShowWinning() {
    if (!m_grid || !m_chkWinning) return;
    m_grid->SetShowWinning(m_chkWinning->isChecked());
    m_grid->ApplyShowFilters();
}

void CQuillbeamDlg::OnShowLosing() {
    if (!m_grid || !m_chkLosing) return;
    m_grid->SetShowLosing(m_chkLosing->isChecked());
    m_grid->ApplyShowFilters();
}

void CQuillbeamDlg::OnShowNeutral() {
    if (!m_grid || !m_chkNeutral) return;
    m_grid->SetShowNeutral(m_chkNeutral->isChecked());
    m_grid->ApplyShowFilters();
}

void CQuillbeamDlg::OnShowCompleted() {
    if (!m_grid || !m_chkCompleted) return;
    m_grid->SetShowCompleted(m_chkCompleted->isChecked());
    m_grid->ApplyShowFilters();
}

void CQuillbeamDlg::OnShowInactive() {
    if (!m_grid || !m_chkInactive) return;
    m_grid->SetShowInactive(m_chkInactive->isChecked());
    m_grid->ApplyShowFilters();
}

void CQuillbeamDlg::OnRefreshAll() {
    if (theSettings.GetInt(Setting::TipRefreshAll) != 0) {
        bool checked = true;
        m_prompts->MessageBox(
            this,
            "<b>NOTE:</b> The item list is refreshed from time to time <i>automatically</i>,<br>so there is no need "
            "to do it manually other than to get the latest information.<br><br>Quillbeam refreshes an auction "
            "<i>every day until last day</i>, then <i>every hour until last hour</i>,<br>then every <i>minute until "
            "the last minute</i> of the auction.<br><br>As bidding time approaches, Quillbeam starts to refresh as "
            "fast as possible,<br>to make sure the client is not outbid.",
            "Refresh All", mainwnd::kBoxIconInformation | mainwnd::kBoxCheckbox, &checked);
        if (checked) theSettings.SetInt(Setting::TipRefreshAll, 0);
    }
    if (CGroup* root = m_auctionList.GetRoot()) {
        root->MarkFirstRefresh();
        root->RefreshAllItems(false);
    }
}

void CQuillbeamDlg::OnClearNotifications() {
    const int32_t answer = m_prompts->MessageBox(
        this,
        "<b>NOTE:</b> This action will clear <i>all event notifications</i> from all auctions on the list,<br>as well "
        "as <i>system event notifications</i> from Quillbeam's status bar.<br><br>Are you sure you want to proceed?",
        "Clear Notifications", MB_YESNO | MB_ICONEXCLAMATION);
    if (answer != IDYES) return;
    CQuillbeamBalloon::ClearNotificationLogs(m_auctionList.GetRoot(), m_systemLog);
}
