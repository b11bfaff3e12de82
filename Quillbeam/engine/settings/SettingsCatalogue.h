// The catalogue of the main program's settings: every value name kept in `theSettings` (and in
// HKEY_CURRENT_USER\Software\Kestrelwick\Quillbeam\Settings), with the defaults written at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The registry key of the settings store, under HKEY_CURRENT_USER.
inline constexpr std::string_view kSettingsKeyPath = "Software\\Kestrelwick\\Quillbeam\\Settings";
// The program's own key (it holds "AddAuctions"), under HKEY_CURRENT_USER.
inline constexpr std::string_view kProgramKeyPath = "Software\\Kestrelwick\\Quillbeam";

namespace Setting {
#define QB_SETTING(name) inline constexpr std::string_view name = #name
QB_SETTING(Location);
QB_SETTING(IEPlugin);
QB_SETTING(AllowBids);
QB_SETTING(ColorWinningBackground);
QB_SETTING(ColorWinningFont);
QB_SETTING(ColorWonBackground);
QB_SETTING(ColorWonFont);
QB_SETTING(ColorLosingBackground);
QB_SETTING(ColorLosingFont);
QB_SETTING(ColorLostBackground);
QB_SETTING(ColorLostFont);
QB_SETTING(ColorNeutralBackground);
QB_SETTING(ColorNeutralFont);
QB_SETTING(ColorNeutralOverBackground);
QB_SETTING(ColorNeutralOverFont);
QB_SETTING(ShowWinning);
QB_SETTING(ShowLosing);
QB_SETTING(ShowNeutral);
QB_SETTING(ShowCompleted);
QB_SETTING(ShowInactive);
QB_SETTING(AutoEnable);
QB_SETTING(IncrementalBidding);
QB_SETTING(DataFile);
QB_SETTING(StartDir);
QB_SETTING(ModuleDir);
QB_SETTING(UseSounds);
QB_SETTING(UseSoundWon);
QB_SETTING(UseSoundLost);
QB_SETTING(UseSoundCountdown);
QB_SETTING(UseSoundError);
QB_SETTING(SoundFileCountdown);
QB_SETTING(SoundFileWin);
QB_SETTING(SoundFileLoss);
QB_SETTING(SoundFileError);
QB_SETTING(CountdownSeconds);
QB_SETTING(TipMaxBid);
QB_SETTING(TipTrayIcon);
QB_SETTING(TipRefreshAll);
QB_SETTING(LastUpdate);
QB_SETTING(UseReminders);
QB_SETTING(UseReminderMaxBid);
QB_SETTING(UseReminderImportantMessage);
QB_SETTING(UseErrorNotifications);
QB_SETTING(MinimizeOnClose);
QB_SETTING(ShowSeparators);
QB_SETTING(RestoreOnNew);
QB_SETTING(KeepBidding);
QB_SETTING(eBayID);
QB_SETTING(eBayPass);
QB_SETTING(eBayPassKey);
QB_SETTING(SizeX);
QB_SETTING(SizeY);
QB_SETTING(SizeWidth);
QB_SETTING(SizeHeight);
QB_SETTING(ColumnsWidths);
QB_SETTING(ColumnsShown);
// The rescue copies the user chose not to load at a start (their paths, one a line; no default).
QB_SETTING(DeclinedRescueCopies);
// The rescue copies that could not be read when offered (their paths, one a line; no default):
// told once, then passed over.
QB_SETTING(UnreadableRescueCopies);
#undef QB_SETTING
}  // namespace Setting

// The default data-file name: this exact text stands for that name in the data folder.
inline constexpr std::string_view kDefaultDataFile = "auctions.qzb";

// One setting with a default, as the loader writes it when the setting is empty.
struct SettingDefault {
    std::string_view name;
    bool isNumber;          // stored with SetInt (numbers, flags, colours) or SetString (texts)
    std::string_view text;  // the default of a text setting
    int32_t number;         // the default of a number setting
};

// The settings from `Location` to `DataFile`, in the loader's order.
const std::vector<SettingDefault>& LeadingSettingDefaults();

// The data folder the program keeps its list, logs and thumbnails in: the application-data
// folder plus "/Kestrelwick/Quillbeam"; none without an application-data folder and a home folder.
std::optional<std::string> DefaultDataFolder();

// What the program's start (LoadSettingsDefaults) puts in a text setting it finds empty: the
// leading table's text, the default data folder for StartDir, else "". For readers of the stored
// settings outside the program (the browser plug-in's host), so that they see what it sees.
std::string SettingDefaultText(std::string_view name);

// Values that an export of the settings leaves out (the password and its key).
bool IsSecretSetting(std::string_view name);

// What became of the settings load at start.
struct SettingsLoadResult {
    bool loaded = true;  // false: the stored settings could not be read; the program runs on defaults
    std::string error;   // why, for the user ("" when loaded)
};

// Fills `theSettings` at start: loads the registry key, writes every empty default, sets StartDir
// (creating it with Logs and Thumbs) and ModuleDir, checks the sound files and LastUpdate, and
// calls the site-value start-up hooks. Throws std::runtime_error when no data folder can be
// found at all (no application-data folder and no home folder). When the key could not be
// read the defaults are still set, the result says so, and `theSettings` refuses to save over
// the key until the user chooses to (CSettings::AllowSaveOverFailedLoad).
SettingsLoadResult LoadSettingsDefaults();

// Folders derived from StartDir.
std::string LogsFolder();    // StartDir + "/Logs"
std::string ThumbsFolder();  // StartDir + "/Thumbs"
