// CCleanupDlg: "Clean Up" archives or deletes the finished (ended) auctions.
//
// Archive moves every ended auction, grid row included, into the group "Archived Auctions  (<date>)"
// of today (made under Root when missing). Delete asks first, then asks the ended auctions'
// workers to stop and removes those that have ended; the main window's timer removes the others
// once they have (CAuctionList::RemoveStoppedItems). GUI thread, with the main window as parent.
#pragma once

#include <QDialog>
#include <string>

#include "Quillbeam/engine/list/Group.h"

class CAuctionList;
class QRadioButton;

class CCleanupDlg : public QDialog {
    Q_OBJECT
public:
    // `gridMove` and `grid`: the grid's move callback and the grid, so that rows move with their
    // auctions (CAuctionList::MoveItemsByState); null: the list moves the auctions alone.
    CCleanupDlg(QWidget* parent, CAuctionList& list, TreeNodeCallback gridMove = nullptr, void* grid = nullptr);

    void OnBnClickedOk();

    QRadioButton* ArchiveButton() const { return m_archive; }
    QRadioButton* DeleteButton() const { return m_delete; }

    // "Archived Auctions  (Thursday, December 17, 2026)" for the day of `now` in local time.
    static std::string ArchiveGroupName();

private:
    CAuctionList& m_list;
    TreeNodeCallback m_gridMove;
    void* m_grid;
    QRadioButton* m_archive;
    QRadioButton* m_delete;
};
