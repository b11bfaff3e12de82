// The questions the main window asks the user: message boxes in the notification markup, the
// system's file dialogs and the item number of a new auction. The main window asks through this
// interface only, so that tests answer in place of the user (no modal loop runs in a test).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ISettingsSheetOwner;
class QDialog;
class QWidget;
struct QMetaObject;

namespace mainwnd {

// Styles of MessageBox besides those of EngineOwner.h (MB_YESNO, MB_ICONEXCLAMATION, MB_NOBEEP).
inline constexpr uint32_t kBoxOk = 0x00000000;
inline constexpr uint32_t kBoxIconError = 0x00000010;
inline constexpr uint32_t kBoxIconInformation = 0x00000040;
// The message-box kit's "Do not show again" check box.
inline constexpr uint32_t kBoxCheckbox = 0x01000000;

class MainPrompts {
public:
    virtual ~MainPrompts() = default;

    // A modal box over `parent` with `text` in the notification markup (the engine's text) and
    // the buttons of `style`. Returns IDOK, IDYES or IDNO (IDNO, or IDOK for an OK box, when the
    // box is closed otherwise). With kBoxCheckbox, `checked` is the check box's state before
    // (shown ticked when true) and after.
    virtual int32_t MessageBox(QWidget* parent, const std::string& text, const std::string& caption, uint32_t style,
                               bool* checked = nullptr);
    // Closes every box that MessageBox has open as Cancel (each answers IDNO, or IDOK for an OK
    // box); their calls return once control is back in their modal loops.
    virtual void CloseMessageBoxes();
    // Nobody is there to answer any more (the program is being ended): closes every dialog the
    // program shows as cancelled, also those without a cancel button, and from then on every
    // question answers at once as cancelled (MessageBox IDNO or IDOK, Choose -1, no file name,
    // no item number, RunModal QDialog::Rejected, no settings sheet).
    virtual void CloseAll();
    // A question whose answers are `buttons` (their texts, in order; the first is the default).
    // Returns the index of the chosen one, or -1 when the box is closed without a choice.
    virtual int Choose(QWidget* parent, const std::string& text, const std::string& caption,
                       const std::vector<std::string>& buttons);
    // The system's open-file dialog for data files ("Quillbeam Files (*.qzb)", "All Files (*.*)");
    // the chosen file must exist. Empty when cancelled. File names are the file system's bytes
    // (QFile::encodeName), as they are stored. Both file dialogs start in DataFileFolder().
    virtual std::optional<std::string> OpenDataFileName(QWidget* parent);
    // The save-file dialog with the same filter. Empty when cancelled.
    virtual std::optional<std::string> SaveDataFileName(QWidget* parent);
    // Where the file dialogs start: the folder that `folder` names when they open (the main
    // window gives the folder of its current data file); unset or empty: the dialog's own choice.
    void SetDataFileFolder(std::function<std::string()> folder) { m_dataFileFolder = std::move(folder); }
    std::string DataFileFolder() const { return m_dataFileFolder ? m_dataFileFolder() : std::string(); }
    // The item number of a new auction, as typed in the add dialog (CNewEbayItemDlg; not
    // trimmed). Empty when cancelled.
    virtual std::optional<std::string> AskItemNumber(QWidget* parent);
    // Runs a dialog of the main window modally (Clean Up, About, Group Settings) and returns
    // its result.
    virtual int RunModal(QDialog& dialog);
    // Runs the settings sheet modally at `startPage` (null: the first page).
    virtual void RunSettingsSheet(QWidget* parent, ISettingsSheetOwner& owner, const QMetaObject* startPage);

private:
    // The file dialog of OpenDataFileName and SaveDataFileName (QFileDialog::AcceptMode).
    std::optional<std::string> RunFileDialog(QWidget* parent, int acceptMode);

    std::vector<QDialog*> m_openBoxes;  // innermost last
    std::function<std::string()> m_dataFileFolder;
    bool m_closingAll = false;
};

}  // namespace mainwnd
