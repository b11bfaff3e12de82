// What the settings sheet and its pages need of the main window: the grid's columns and lines,
// the quick-start tips, and the two windows' message queues.
//
// The main dialog implements it (CQuillbeamDlg). Every call comes from the GUI thread, while the
// sheet runs modally.
#pragma once

#include <cstdint>
#include <string>

class ISettingsSheetOwner {
public:
    virtual ~ISettingsSheetOwner() = default;

    // Grid column `column` (0 to 16) is shown. A hidden column keeps its width for when it is
    // shown again, so this is not read from the width (an empty list may have width 0 columns).
    virtual bool IsGridColumnShown(int column) = 0;
    // Shows or hides grid column `column`, keeping its width.
    virtual void ShowGridColumn(int column, bool shown) = 0;
    // The sides drawn around every grid cell (1 left, 2 right, 4 top, 8 bottom); then the grid is
    // redrawn with its background erased.
    virtual void SetGridBorderSides(uint32_t sides) = 0;
    // The grid holds only its header row (no auction and no group row).
    virtual bool IsGridEmpty() = 0;

    // Starts the main dialog's one-shot timer that shows the quick-start tips (500 ms).
    virtual void ArmQuickStartTips() = 0;
    // Queues a message for the main window (UWM_SIGN_OUT, UWM_CHECK_LOGIN...).
    virtual void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Queues a message for the grid window (UWM_GRID_ITEM_CHANGED, UWM_GRID_SHIPPING_CHANGED).
    virtual void PostToGrid(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // The settings could not be saved once the sheet closed; `error` says why. Told on stderr
    // unless the owner shows it.
    virtual void ReportSettingsSaveFailure(const std::string& error);
};
