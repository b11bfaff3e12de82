// CViewReportDlg, "View Report": every item of the report in a list with check boxes (untick what
// is not to be sent), the item clicked shown in the viewer (text files as text, ".dmp" files as a
// hex dump, the last row "System Information" as a table), and the path of the view archive.
// Only regular files are shown, at most their first kMaxShownBytes bytes, followed by kCutNotice
// when there is more.
// It works on copies; the caller takes them back only when the dialog ends with OK.
#pragma once

#include "Tumblenote/core/ReportItem.h"
#include "Tumblenote/core/SystemInfo.h"

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

class CViewReportDlg : public QDialog {
    Q_OBJECT
public:
    CViewReportDlg(std::vector<ReportItem> items, CSystemInfo systemInfo, bool includeSystemInformation,
                   std::string archivePath, QWidget* parent = nullptr);

    // Fills the list (called by the constructor).
    void OnInitDialog();
    // Shows the row clicked (NM_CLICK); nothing for the row shown last.
    void OnItemClick(int row);
    void ShowFile(int row);
    void ShowSystemInformation();
    // The hex dump of one block read from a file (its rows' offsets start again at 0).
    static std::string AppendHexDump(const uint8_t* block, size_t length);
    // "%-20s%s" of the name with ":" and the value, at most 2,199 bytes (cut before a character,
    // never inside one), then "\r\n".
    static std::string SystemInformationLine(const std::string& name, const std::string& value);

    static constexpr size_t kMaxShownBytes = 16 * 1024 * 1024;
    static constexpr char kCutNotice[] = "\r\n[The item is longer: only its first 16 MiB are shown.]\r\n";

    const std::vector<ReportItem>& Items() const { return m_items; }
    const CSystemInfo& SystemInfo() const { return m_systemInfo; }
    bool IncludeSystemInformation() const { return m_includeSystemInformation; }
    QTreeWidget* List() const { return m_list; }
    QPlainTextEdit* Viewer() const { return m_viewer; }
    QLineEdit* ArchiveEdit() const { return m_archiveEdit; }
    int SystemInformationRow() const { return m_systemInformationRow; }

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);

    QTreeWidget* m_list = nullptr;
    QPlainTextEdit* m_viewer = nullptr;
    QLineEdit* m_archiveEdit = nullptr;
    QString m_viewerText;
    std::vector<ReportItem> m_items;
    CSystemInfo m_systemInfo;
    bool m_includeSystemInformation = true;
    int m_systemInformationRow = -1;
    int m_shownRow = -1;
    std::string m_archivePath;
    bool m_filling = false;
};
