/*
 * Prepares the settings at start: loads them from the registry, fills the gaps with defaults and
 * creates the data folders. A default is stored only where the setting reads as empty, so loaded
 * values win, whereas the data and module folders are worked out afresh and overwritten on each
 * run. A failed load does not stop the work; it is reported in the result while the defaults take
 * over. The log and thumbnail paths are built from StartDir, so they depend on this having run
 * first.
 */
#include "Quillbeam/engine/settings/SettingsCatalogue.h"

#include <stdexcept>

#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "platform/core/Clock.h"
#include "platform/core/KnownFolders.h"

namespace {

// The flag decides which of the last two fields counts; the unused one is left empty or 0.
SettingDefault Text(std::string_view name, std::string_view text) { return {name, false, text, 0}; }
SettingDefault Number(std::string_view name, int32_t number) { return {name, true, {}, number}; }

bool IsEmpty(std::string_view name) { return theSettings.GetString(name).empty(); }

// Emptiness is judged on the text, so a stored "0" counts as a value: a user's AllowBids of 0 is
// not put back to 3. A text setting that was emptied does get its default again.
void StoreDefault(const SettingDefault& d) {
    if (!IsEmpty(d.name)) return;
    if (d.isNumber)
        theSettings.SetInt(d.name, d.number);
    else
        theSettings.SetString(d.name, d.text);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Colours reach the store as decimal text like any number: 0xA8FDA8 is kept as 11074984.
const std::vector<SettingDefault>& LeadingSettingDefaults() {
    static const std::vector<SettingDefault> table = {
        Text(Setting::Location, "US"),
        Text(Setting::IEPlugin, "1"),
        Number(Setting::AllowBids, 3),
        Number(Setting::ColorWinningBackground, 0xA8FDA8),
        Number(Setting::ColorWinningFont, 0),
        Number(Setting::ColorWonBackground, 0xA8FDA8),
        Number(Setting::ColorWonFont, 0xA0A0A0),
        Number(Setting::ColorLosingBackground, 0x99CCFF),
        Number(Setting::ColorLosingFont, 0),
        Number(Setting::ColorLostBackground, 0x99CCFF),
        Number(Setting::ColorLostFont, 0xA0A0A0),
        Number(Setting::ColorNeutralBackground, 0xDDDDDD),
        Number(Setting::ColorNeutralFont, 0),
        Number(Setting::ColorNeutralOverBackground, 0xFFFFFF),
        Number(Setting::ColorNeutralOverFont, 0xA0A0A0),
        Number(Setting::ShowWinning, 1),
        Number(Setting::ShowLosing, 1),
        Number(Setting::ShowNeutral, 1),
        Number(Setting::ShowCompleted, 1),
        Number(Setting::ShowInactive, 1),
        Number(Setting::AutoEnable, 1),
        Number(Setting::IncrementalBidding, 0),
        Text(Setting::DataFile, kDefaultDataFile),
    };
    return table;
}

std::optional<std::string> DefaultDataFolder() {
    std::optional<std::string> appData = platform::ApplicationDataFolder();
    if (!appData) return std::nullopt;
    return platform::PathJoin(*appData, "Kestrelwick", "Quillbeam");
}

// Covers StartDir, which is computed, and the text entries of the leading table. Number entries
// and unknown names both give an empty text.
std::string SettingDefaultText(std::string_view name) {
    if (name == Setting::StartDir) return DefaultDataFolder().value_or("");
    for (const SettingDefault& d : LeadingSettingDefaults()) {
        if (d.name == name && !d.isNumber) return std::string(d.text);
    }
    return {};
}

bool IsSecretSetting(std::string_view name) { return name == Setting::eBayPass || name == Setting::eBayPassKey; }

std::string LogsFolder() { return platform::PathJoin(theSettings.GetString(Setting::StartDir), "Logs"); }

std::string ThumbsFolder() { return platform::PathJoin(theSettings.GetString(Setting::StartDir), "Thumbs"); }

SettingsLoadResult LoadSettingsDefaults() {
    SettingsLoadResult result;
    // The error text is copied at once because the next load or save replaces it in the store.
    if (!theSettings.LoadFromRegistry(kSettingsKeyPath)) {
        result.loaded = false;
        result.error = theSettings.GetLastError();
    }

    for (const SettingDefault& d : LeadingSettingDefaults()) StoreDefault(d);

    // The data folder. With no application-data folder and no home folder there is nowhere to
    // keep the list, the logs or the thumbnails: building them from an empty path would put them
    // at the root of the file system, so stop instead.
    std::optional<std::string> appData = platform::ApplicationDataFolder();
    std::optional<std::string> dataFolder = DefaultDataFolder();
    if (!appData || !dataFolder)
        throw std::runtime_error(
            "Quillbeam cannot find a folder for its data: neither XDG_DATA_HOME nor a home folder "
            "is set.");
    const std::string& startDir = *dataFolder;
    // Parents are created before the folders inside them.
    platform::CreateFolders(*appData);
    platform::CreateFolder(platform::PathJoin(*appData, "Kestrelwick"));
    platform::CreateFolder(startDir);
    platform::CreateFolder(platform::PathJoin(startDir, "Logs"));
    platform::CreateFolder(platform::PathJoin(startDir, "Thumbs"));
    // Stored without looking at the loaded value, so the data folder follows the present
    // environment and not the one of an earlier run.
    theSettings.SetString(Setting::StartDir, startDir);

    std::string moduleDir = platform::ModuleFolder();
    theSettings.SetString(Setting::ModuleDir, moduleDir);

    for (std::string_view name : {Setting::UseSounds, Setting::UseSoundWon, Setting::UseSoundLost,
                                  Setting::UseSoundCountdown, Setting::UseSoundError})
        StoreDefault(Number(name, 1));

    struct SoundFile {
        std::string_view name;
        std::string_view file;
    };
    for (const SoundFile& s :
         {SoundFile{Setting::SoundFileCountdown, "beep.wav"}, SoundFile{Setting::SoundFileWin, "win.wav"},
          SoundFile{Setting::SoundFileLoss, "gong.wav"}, SoundFile{Setting::SoundFileError, "frog.wav"}}) {
        // A sound file chosen by the user is kept as long as it exists. A path that has gone
        // stale, for example after the program was moved, is pointed back to the file in the
        // current module folder.
        std::string current = theSettings.GetString(s.name);
        if (current.empty() || !platform::PathExists(current))
            theSettings.SetString(s.name, platform::PathJoin(moduleDir, s.file));
    }

    StoreDefault(Number(Setting::CountdownSeconds, 10));
    StoreDefault(Number(Setting::TipMaxBid, 0));
    StoreDefault(Number(Setting::TipTrayIcon, 0));
    StoreDefault(Number(Setting::TipRefreshAll, 1));

    // Written only when no time is stored yet. The seconds are cut to their low 32 bits and then
    // read as signed, so 2147483648 would be stored as -2147483648.
    if (IsEmpty(Setting::LastUpdate)) {
        auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(platform::GetClock().Now().time_since_epoch()).count();
        theSettings.SetInt(Setting::LastUpdate,
                           static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds))));
    }

    StoreDefault(Number(Setting::UseReminders, 1));
    StoreDefault(Number(Setting::UseReminderMaxBid, 1));
    StoreDefault(Number(Setting::UseReminderImportantMessage, 1));
    StoreDefault(Number(Setting::UseErrorNotifications, 1));
    StoreDefault(Number(Setting::MinimizeOnClose, 0));
    StoreDefault(Number(Setting::ShowSeparators, 1));
    StoreDefault(Number(Setting::RestoreOnNew, 0));
    // A key already in the store must be kept, since the stored password can be deciphered only
    // with the key it was enciphered under.
    StoreDefault(Text(Setting::eBayPassKey, kDefaultPasswordKey));

    EbayInfoInit();
    // Read after the defaults are in, so a store without a location passes "US" here.
    EbayInfoSetLocation(theSettings.GetString(Setting::Location));
    return result;
}
