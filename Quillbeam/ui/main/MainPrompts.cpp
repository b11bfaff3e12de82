#include "Quillbeam/ui/main/MainPrompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/ui/dialogs/NewEbayItemDlg.h"
#include "Quillbeam/ui/settings/SettingsSheet.h"
#include "Quillbeam/ui/text/EngineText.h"
#include "platform/widgets/MarkupView.h"

namespace mainwnd {

namespace {

const QString kFilter = QStringLiteral("Quillbeam Files (*.qzb);;All Files (*)");

// The log (standard error) names every box as it is shown, so that what the program waited for
// can be read afterwards.
void LogBox(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "Quillbeam: box \"%s\" shown: %s\n", caption.c_str(), text.c_str());
}

// Closes every dialog of the application that is shown, the modal ones innermost first, as
// cancelled (QDialog::done with Rejected, which also ends a message box that has no cancel
// button); a modal window that is no dialog is hidden.
void CloseEveryDialog() {
    // Each round takes the innermost modal window off the stack; the bound is far above any
    // nesting the program makes.
    for (int round = 0; round < 64; ++round) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->done(QDialog::Rejected);
        } else {
            modal->hide();
        }
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible()) dialog->done(QDialog::Rejected);
    }
}

}  // namespace

int32_t MainPrompts::MessageBox(QWidget* parent, const std::string& text, const std::string& caption, uint32_t style,
                                bool* checked) {
    if (m_closingAll) return (style & 0x0F) == MB_YESNO ? IDNO : IDOK;
    LogBox(caption, text);
    QMessageBox box(parent);
    box.setWindowTitle(qb::text::ToQString(caption));
    box.setTextFormat(Qt::RichText);
    box.setText(platform::widgets::TranslateMarkupWithPictures(qb::text::ToQString(text)));
    switch (style & 0xF0) {
        case kBoxIconError: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
        case kBoxIconInformation: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    const bool yesNo = (style & 0x0F) == MB_YESNO;
    box.setStandardButtons(yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    QCheckBox* check = nullptr;
    if ((style & kBoxCheckbox) && checked) {
        check = new QCheckBox(QStringLiteral("Do not show again"), &box);
        check->setChecked(*checked);
        box.setCheckBox(check);
    }
    m_openBoxes.push_back(&box);
    const int answer = box.exec();
    m_openBoxes.erase(std::find(m_openBoxes.begin(), m_openBoxes.end(), &box));
    if (check) *checked = check->isChecked();
    if (!yesNo) return IDOK;
    return answer == QMessageBox::Yes ? IDYES : IDNO;
}

void MainPrompts::CloseMessageBoxes() {
    for (QDialog* box : m_openBoxes) box->done(QMessageBox::Cancel);
}

void MainPrompts::CloseAll() {
    m_closingAll = true;
    CloseMessageBoxes();
    CloseEveryDialog();
}

int MainPrompts::Choose(QWidget* parent, const std::string& text, const std::string& caption,
                        const std::vector<std::string>& buttons) {
    if (m_closingAll) return -1;
    LogBox(caption, text);
    QMessageBox box(parent);
    box.setWindowTitle(qb::text::ToQString(caption));
    box.setTextFormat(Qt::RichText);
    box.setText(platform::widgets::TranslateMarkupWithPictures(qb::text::ToQString(text)));
    box.setIcon(QMessageBox::Warning);
    std::vector<QPushButton*> added;
    for (const std::string& label : buttons)
        added.push_back(box.addButton(qb::text::ToQString(label), QMessageBox::ActionRole));
    if (!added.empty()) box.setDefaultButton(added.front());
    box.exec();
    for (size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i]) return static_cast<int>(i);
    return -1;
}

std::optional<std::string> MainPrompts::OpenDataFileName(QWidget* parent) {
    return RunFileDialog(parent, QFileDialog::AcceptOpen);
}

std::optional<std::string> MainPrompts::SaveDataFileName(QWidget* parent) {
    return RunFileDialog(parent, QFileDialog::AcceptSave);
}

std::optional<std::string> MainPrompts::RunFileDialog(QWidget* parent, int acceptMode) {
    if (m_closingAll) return std::nullopt;
    // Started in the current data file's folder, not in the process's current one (a terminal's,
    // where a list does not belong).
    QFileDialog dialog(parent, QString(), qb::text::PathToQString(DataFileFolder()), kFilter);
    dialog.setAcceptMode(static_cast<QFileDialog::AcceptMode>(acceptMode));
    if (acceptMode == QFileDialog::AcceptOpen) dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("qzb"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return qb::text::PathFromQString(dialog.selectedFiles().front());
}

std::optional<std::string> MainPrompts::AskItemNumber(QWidget* parent) {
    if (m_closingAll) return std::nullopt;
    CNewEbayItemDlg dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return qb::text::FromQString(dialog.m_itemNumber);
}

int MainPrompts::RunModal(QDialog& dialog) { return m_closingAll ? int(QDialog::Rejected) : dialog.exec(); }

void MainPrompts::RunSettingsSheet(QWidget* parent, ISettingsSheetOwner& owner, const QMetaObject* startPage) {
    if (m_closingAll) return;
    ShowSettingsSheet(parent, owner, startPage);
}

}  // namespace mainwnd
