/*
 * Asks what to do with ended auctions and carries it out on the auction list when OK is pressed.
 * Deleting asks for confirmation first; archiving finds or adds the group named for the current
 * day and walks the list with ArchiveMove as the callback. ArchiveMove sits between the list and
 * the grid's own callback: it holds back auctions that are archived already and passes the rest on
 * with the grid pointer that the callback expects.
 */
#include "Quillbeam/ui/dialogs/CleanupDlg.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <chrono>
#include <ctime>
#include <string_view>

#include "Quillbeam/engine/auction/AuctionTypes.h"
#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "platform/core/Clock.h"

CCleanupDlg::CCleanupDlg(QWidget* parent, CAuctionList& list, TreeNodeCallback gridMove, void* grid)
    : QDialog(parent), m_list(list), m_gridMove(gridMove), m_grid(grid) {
    setWindowTitle(QStringLiteral("Clean Up"));
    setObjectName(QStringLiteral("cleanupDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("What would you like to do with finished auctions?"), this));
    m_archive = new QRadioButton(QStringLiteral("Archive Finished Auctions"), this);
    m_archive->setObjectName(QStringLiteral("archive"));
    m_delete = new QRadioButton(QStringLiteral("Delete Finished Auctions"), this);
    m_delete->setObjectName(QStringLiteral("delete"));
    layout->addWidget(m_archive);
    layout->addWidget(m_delete);
    m_archive->setChecked(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCleanupDlg::OnBnClickedOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCleanupDlg::reject);
    layout->addWidget(buttons);
}

// The name depends on the local day alone, so two cleanups on one day share a group and a new one
// starts after local midnight.
std::string CCleanupDlg::ArchiveGroupName() {
    const auto now = platform::GetClock().Now();
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[128];
    // strftime returns 0 when the text does not fit and leaves the buffer's contents unspecified,
    // so it is emptied; the name then ends in "()".
    if (std::strftime(date, sizeof date, "%A, %B %d, %Y", &local) == 0) date[0] = '\0';
    return std::string("Archived Auctions  (") + date + ")";
}

namespace {

// Must match the start of what ArchiveGroupName builds, both spaces included, or ArchiveMove would
// take auctions out of an earlier day's archive.
constexpr std::string_view kArchivePrefix = "Archived Auctions  (";

// What the archive walk needs besides the list's context record.
struct ArchiveWalk {
    TreeNodeCallback gridMove;
    void* grid;
};

// Moves an ended auction into the archive of the day, as the grid's callback (or the list's own
// move) does, except one that lies in an archive already: it stays in the archive of its day.
void ArchiveMove(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event) {
    auto* walkContext = static_cast<CAuctionList::MoveByStateContext*>(context);
    if (event == TreeNodeEvent::LeafVisited && node->GetName().starts_with(kArchivePrefix)) return;
    const auto* walk = static_cast<const ArchiveWalk*>(walkContext->grid);
    // The list's context carries the ArchiveWalk in its grid field, so the callback gets a copy
    // with the real grid pointer. The count is copied back at the end: if moved was 2 and one more
    // auction moves, the list's context then holds 3.
    CAuctionList::MoveByStateContext inner = *walkContext;
    inner.grid = walk->grid;
    if (walk->gridMove) {
        walk->gridMove(node, object, &inner, event);
    } else if (event == TreeNodeEvent::LeafVisited && object.leaf &&
               (object.leaf->GetStatusFlags() & inner.mask) != 0 && node->GetName() != inner.groupName) {
        if (inner.list->MoveItemById(inner.groupName, object.leafId)) ++inner.moved;
    }
    walkContext->moved = inner.moved;
}

}  // namespace

void CCleanupDlg::OnBnClickedOk() {
    if (m_delete->isChecked()) {
        const auto answer = QMessageBox::warning(this, QStringLiteral("Confirm"),
                                                 QStringLiteral("Completely remove all finished auctions?"),
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) return;  // the dialog stays, with the choice kept
        m_list.RemoveItemsByState(ITEM_FLAG_ENDED);
        accept();
        return;
    }
    if (m_archive->isChecked()) {
        const std::string name = ArchiveGroupName();
        // A second cleanup on the same day reuses the group. It is added before the walk, so that
        // the moves have a target, even if no auction then moves.
        if (!m_list.FindGroup(name)) m_list.AddGroup("Root", name);
        ArchiveWalk walk{m_gridMove, m_grid};
        m_list.MoveItemsByState(name, ITEM_FLAG_ENDED, ArchiveMove, &walk);
    }
    accept();
}
