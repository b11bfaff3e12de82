// CImportWatchDlg ("My eBay Auctions"): which of the My eBay lists the sign-in thread imports.
// "Watched items" and "Items you're bidding on" start ticked, the won and lost lists not.
//
// The main dialog's My eBay command is RunMyEbayImport: on OK it posts one import command per
// ticked list to the sign-in thread, in the order bidding on, won, lost, watching, and disables
// its My eBay button; OK with nothing ticked does nothing (the button stays enabled).
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QDialogButtonBox;

class CImportWatchDlg : public QDialog {
    Q_OBJECT
public:
    explicit CImportWatchDlg(QWidget* parent = nullptr);

    // The controls' ids of the dialog resource, as object names ("1086"...), for tests and
    // accessibility.
    static constexpr int kWatchedId = 1086;
    static constexpr int kBiddingId = 1087;
    static constexpr int kWonId = 1088;
    static constexpr int kLostId = 1089;

    bool m_bWatched = false;
    bool m_bBidding = false;
    bool m_bWon = false;
    bool m_bLost = false;

    // The sign-in thread's commands for the ticked lists, in the order the main dialog posts them:
    // SIGNIN_CMD_IMPORT_BIDDING, _WON, _LOST, _WATCHING.
    std::vector<uint32_t> ImportCommands() const;

    QCheckBox* CheckBox(int id) const;
    QDialogButtonBox* Buttons() const { return m_buttons; }

protected:
    // Ticks "Watched items" and "Items you're bidding on" and fills the controls (called once,
    // when the dialog is made).
    void OnInitDialog();
    // Controls into members (true) or members into controls (false).
    void UpdateData(bool save);
    void accept() override;

private:
    QCheckBox* m_watched;
    QCheckBox* m_bidding;
    QCheckBox* m_won;
    QCheckBox* m_lost;
    QDialogButtonBox* m_buttons;
};

// The main dialog's My eBay command: runs `dialog` (made by the caller, so that it can be
// tested); on OK with at least one list ticked disables `myEbayButton` (when given) and calls
// `post` with each command of ImportCommands, in order. Returns the commands posted.
std::vector<uint32_t> RunMyEbayImport(CImportWatchDlg& dialog, QWidget* myEbayButton,
                                      const std::function<void(uint32_t command)>& post);
