/*
 * Shows four tick boxes, turns the ticked ones into commands and passes these one at a time to a
 * function given by the caller. The ticks live twice, in the boxes and in bool members: UpdateData
 * copies between the two, and ImportCommands reads the members alone. The members therefore follow
 * the user's ticks only once accept has run; after Cancel they keep their earlier values.
 */
#include "Quillbeam/ui/dialogs/ImportWatchDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "Quillbeam/engine/signin/SigninThread.h"

CImportWatchDlg::CImportWatchDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("My eBay Auctions"));
    auto* group = new QGroupBox(QStringLiteral("Import auctions from My eBay"), this);
    auto* boxes = new QVBoxLayout(group);
    auto make = [&](int id, const char* text) {
        auto* box = new QCheckBox(QString::fromLatin1(text), group);
        box->setObjectName(QString::number(id));
        boxes->addWidget(box);
        return box;
    };
    m_watched = make(kWatchedId, "Watched items");
    m_bidding = make(kBiddingId, "Items you're bidding on");
    m_won = make(kWonId, "Won Items (last 60 days)");
    m_lost = make(kLostId, "Lost items (last 60 days)");
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CImportWatchDlg::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CImportWatchDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_buttons);
    // Comes last because UpdateData writes to all four boxes, which must exist by then.
    OnInitDialog();
}

void CImportWatchDlg::OnInitDialog() {
    m_bBidding = true;
    m_bWatched = true;
    UpdateData(false);
}

void CImportWatchDlg::UpdateData(bool save) {
    struct Binding {
        QCheckBox* box;
        bool* member;
    };
    // Each pair ties a box to its member and serves both directions, so loading and saving cannot
    // drift apart.
    const Binding bindings[] = {
        {m_watched, &m_bWatched}, {m_bidding, &m_bBidding}, {m_won, &m_bWon}, {m_lost, &m_bLost}};
    for (const Binding& b : bindings) {
        if (save)
            *b.member = b.box->isChecked();
        else
            b.box->setChecked(*b.member);
    }
}

void CImportWatchDlg::accept() {
    // The members must be up to date before exec returns Accepted, since RunMyEbayImport builds
    // its commands from them right afterwards.
    UpdateData(true);
    QDialog::accept();
}

QCheckBox* CImportWatchDlg::CheckBox(int id) const {
    switch (id) {
        case kWatchedId: return m_watched;
        case kBiddingId: return m_bidding;
        case kWonId: return m_won;
        case kLostId: return m_lost;
        default: return nullptr;
    }
}

std::vector<uint32_t> CImportWatchDlg::ImportCommands() const {
    std::vector<uint32_t> commands;
    if (m_bBidding) commands.push_back(SIGNIN_CMD_IMPORT_BIDDING);
    if (m_bWon) commands.push_back(SIGNIN_CMD_IMPORT_WON);
    if (m_bLost) commands.push_back(SIGNIN_CMD_IMPORT_LOST);
    if (m_bWatched) commands.push_back(SIGNIN_CMD_IMPORT_WATCHING);
    return commands;
}

std::vector<uint32_t> RunMyEbayImport(CImportWatchDlg& dialog, QWidget* myEbayButton,
                                      const std::function<void(uint32_t command)>& post) {
    // Cancel returns an empty list, as OK with nothing ticked does, so the result does not tell
    // the two apart.
    if (dialog.exec() != QDialog::Accepted) return {};
    const std::vector<uint32_t> commands = dialog.ImportCommands();
    // Nothing ticked: nothing to import, and the button stays usable.
    if (commands.empty()) return commands;
    if (myEbayButton) myEbayButton->setEnabled(false);
    for (uint32_t command : commands) post(command);
    return commands;
}
