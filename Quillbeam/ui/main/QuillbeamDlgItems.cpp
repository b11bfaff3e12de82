// CQuillbeamDlg: adding and removing auctions and groups, the My eBay button, and the edits of
// the grid's cells.
#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/handover/AddAuctionsList.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/PriceText.h"
#include "Quillbeam/engine/text/TextFormat.h"
#include "Quillbeam/ui/dialogs/ImportWatchDlg.h"
#include "Quillbeam/ui/dialogs/UploadDlg.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "Quillbeam/ui/grid/GroupSettings.h"
#include "Quillbeam/ui/main/QuillbeamDlg.h"
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"
#include "platform/core/Registry.h"

namespace {

// Where AddItem puts an auction when the caller names no group and the focused row gives no name
// either.
constexpr char kGeneralGroup[] = "General Group";
// Used by both OnAddBrowserItem and AddRegistryAuctions, so that the two ways in fill the same
// group.
constexpr char kBrowserGroup[] = "Items added from Browser";

// The blank test takes unsigned char because std::isspace is undefined for negative values, which
// a plain char may give for bytes above 127.
std::string Trim(const std::string& text) {
    const auto blank = [](unsigned char c) {
        return std::isspace(c) != 0;
    };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    auto end = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    // For " 123 " begin is at 1 and end at 4, which gives "123". In a text of blanks alone begin
    // runs to the end and the backward search to the start; without the test the string would be
    // built from a reversed range.
    return begin < end ? std::string(begin, end) : std::string();
}

// Decimal conversion as the C library does it: leading digits, 0 for none.
int32_t DecimalValue(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

// The common way onto the list for typed, imported, browser and registry numbers. True means that
// the auction was added. A refusal is told only with notify, and an empty number, a shutdown or a
// missing root is refused without a message in either case.
bool CQuillbeamDlg::AddItem(const std::string& itemNumber, bool notify, const std::string& groupName) {
    if (itemNumber.empty() || m_shutDown) return false;
    CGroup* root = m_auctionList.GetRoot();
    if (!root) return false;

    // Already on the list (in any group, shown or not)?
    if (CEbayItemThread* existing = root->FindItem(itemNumber, true)) {
        if (notify)
            NotifyAtItem("WARNING",
                         "The item<br><br><font color=blue><b>" + existing->GetEscapedTitle() +
                             "</b></font><br><br>is already on your list!",
                         CBalloonLog::kTypeError, *existing, 2, nullptr, false);
        return false;
    }

    // The number is checked before a group is chosen or created, so a refused number leaves the
    // list untouched and the new object is simply released.
    auto item = std::make_shared<CEbayItemThread>();
    if (!item->SetItemNumber(itemNumber)) {
        // Item numbers name files and fill addresses: only 1 to 19 digits are taken.
        if (notify && m_balloon) {
            const QPoint at = WidgetCentre(m_gridArea);
            m_balloon->Notify("INVALID INPUT",
                              "The item number<br><br><font color=blue><b>" + EscapeMarkup(itemNumber) +
                                  "</b></font><br><br>is not valid: an item number is 1 to 19 digits.",
                              CBalloonLog::kTypeError, at.x(), at.y(), nullptr, false);
        }
        return false;
    }
    // Set before the item joins the list, so that it is already enabled when it gets there.
    if (theSettings.GetInt(Setting::AutoEnable) == 1) item->SetSnipeEnabled(true);

    // The caller's group comes first, then the focused group row, then the general group. With an
    // auction row focused and no name given, FocusedGroupName is empty and the auction goes to
    // "General Group".
    std::string group = groupName;
    if (group.empty()) group = FocusedGroupName();
    if (group.empty()) group = kGeneralGroup;
    // The add below goes by group name, so a group that does not exist yet is created first,
    // directly under the root.
    if (!m_auctionList.FindGroup(group)) m_auctionList.AddGroup(CGroup::kRootName, group);

    // An exception from the add becomes an ordinary refusal here, so that callers need to check
    // only the result; its text is shown when notify is set.
    try {
        if (!m_auctionList.AddItem(group, item)) return false;
    } catch (const std::exception& e) {
        if (notify && m_balloon) {
            const QPoint at = WidgetCentre(m_gridArea);
            m_balloon->Notify("ERROR",
                              "The item #<font color=blue><b>" + EscapeMarkup(itemNumber) +
                                  "</b></font> could not be added: " + EscapeMarkup(e.what()),
                              CBalloonLog::kTypeError, at.x(), at.y(), nullptr, false);
        }
        return false;
    }

    // Also for imports, which add silently otherwise: a hidden window tells where its auctions go.
    if (!isVisible() && m_balloon)
        NotifyAtItem("NOTE",
                     "The item #<font color=blue><b>" + EscapeMarkup(itemNumber) +
                         "</b></font><br>was successfully added to your list",
                     CBalloonLog::kTypeNotice, *item, 2, nullptr, false);
    return true;
}

std::string CQuillbeamDlg::FocusedGroupName() const {
    // Column 0 of the focused row: a group row's name (an auction row's is empty).
    const int row = m_grid ? m_grid->GetFocusRow() : -1;
    // Row 0 is the header and a negative row means no focus; both give an empty name, as does a
    // grid that does not exist yet.
    return row > 0 ? m_grid->GetItemText(row, CEbayItemGrid::COL_TREE) : std::string();
}

// The focused row decides what is removed. On a group row only that group goes, whatever else is
// selected; on an auction row all selected auctions go.
void CQuillbeamDlg::RemoveSelectedItems() {
    const int focus = m_grid->GetFocusRow();
    if (focus <= 0) return;
    if (CGroup* group = m_grid->GetRowGroup(focus)) {
        RemoveGroup(group->GetName(), true);
        return;
    }
    if (!m_grid->GetRowItem(focus)) return;
    std::vector<CEbayItemThread*> items;
    // Group rows inside the selection give no item and are passed over, so they are not removed
    // along with the auctions.
    for (int row : m_grid->GetSelectedRows())
        if (CEbayItemThread* item = m_grid->GetRowItem(row)) items.push_back(item);
    // The focus can be on an auction that is not selected. It was checked above, so the pointer
    // added here is not null.
    if (items.empty()) items.push_back(m_grid->GetRowItem(focus));
    RemoveItems(items, true);
}

// Works on the whole selection, unlike BidNow and OnBuyItNow, which take the focused row alone.
// The commands are posted to each auction's worker, so the refresh is not finished when this
// returns.
void CQuillbeamDlg::RefreshSelectedItems(bool reset) {
    for (int row : m_grid->GetSelectedRows()) {
        if (CEbayItemThread* item = m_grid->GetRowItem(row)) {
            item->PostThreadCommand(reset ? ITEM_CMD_RESET_AND_REFRESH : ITEM_CMD_REFRESH_LOCKED, 0);
        } else if (CGroup* group = m_grid->GetRowGroup(row)) {
            group->MarkFirstRefresh();
            group->RefreshAllItems(reset);
        }
    }
}

// One auction at a time: a selection of several rows still bids only on the focused one. A group
// row, the header or no focus does nothing.
void CQuillbeamDlg::BidNow(bool maximum) {
    const int focus = m_grid->GetFocusRow();
    if (CEbayItemThread* item = focus > 0 ? m_grid->GetRowItem(focus) : nullptr)
        item->PostThreadCommand(maximum ? ITEM_CMD_REQUEST_BID_MAX : ITEM_CMD_REQUEST_BID_INCREMENTAL, 0);
}

void CQuillbeamDlg::OnBuyItNow() {
    const int focus = m_grid->GetFocusRow();
    if (CEbayItemThread* item = focus > 0 ? m_grid->GetRowItem(focus) : nullptr) OnBuyItNow(*item);
}

// A selected group clears the logs through the group object, an auction row just its own log.
// Nothing is asked first, unlike in OnClearNotifications.
void CQuillbeamDlg::ClearSelectedNotifications() {
    for (int row : m_grid->GetSelectedRows()) {
        if (CEbayItemThread* item = m_grid->GetRowItem(row)) {
            item->GetMessageLog().Clear();
        } else if (CGroup* group = m_grid->GetRowGroup(row)) {
            group->ClearAllMessageLogs();
        }
    }
}

void CQuillbeamDlg::UploadSelectedLog() {
    const int focus = m_grid->GetFocusRow();
    if (CEbayItemThread* item = focus > 0 ? m_grid->GetRowItem(focus) : nullptr) UploadSelectedLog(*item);
}

// The clicked row is made the focused and selected one before the menu opens, because most of the
// commands read the focus or the selection and not the click position. A click outside the cells
// (row below 0) opens the menu for the list itself.
void CQuillbeamDlg::OnContextMenu(QPoint viewportPoint) {
    const auto [row, column] = m_grid->GetCellFromPt(viewportPoint);
    CEbayItemThread* item = row > 0 ? m_grid->GetRowItem(row) : nullptr;
    CGroup* group = row > 0 ? m_grid->GetRowGroup(row) : nullptr;
    if (row >= 0 && !item && !group) return;  // the header row, or a row without an object
    std::string groupName;
    if (row > 0) {
        groupName = m_grid->GetItemText(row, CEbayItemGrid::COL_TREE);
        // A click inside an existing selection keeps it, so that Remove and Refresh can act on
        // several rows; a click elsewhere replaces it.
        if (!m_grid->IsRowSelected(row)) {
            m_grid->ClearGridSelection();
            m_grid->SelectRow(row);
        }
        m_grid->SetFocusCell(row, column >= 0 ? column : CEbayItemGrid::COL_ITEM);
    } else {
        m_grid->setFocus();
    }
    // Read once, so that Refresh, Bid Now and Buy It Now are enabled by the same state.
    const bool signedIn = m_bSignedIn;
    QMenu menu(this);
    auto add = [&menu](const char* text, bool enabled) {
        QAction* a = menu.addAction(QString::fromLatin1(text));
        a->setEnabled(enabled);
        return a;
    };
    // Enabled on a group row only: the row now has the focus, so AddItem finds its name through
    // FocusedGroupName and puts the auction there.
    QAction* addItem = add("&Add Item", group != nullptr);
    QAction* removeItem = add("&Remove Item", item != nullptr);
    menu.addSeparator();
    QAction* refresh = add("Re&fresh Item\tF5", (item || group) && signedIn);
    menu.addSeparator();
    QAction* addGroup = add("Add &Group", item == nullptr);
    QAction* removeGroup = add("Re&move Group", group != nullptr);
    menu.addSeparator();
    // Entries that do not suit the row are left out and their pointers stay null.
    QAction* bidNow = nullptr;
    QAction* buyItNow = nullptr;
    if (!group) {
        bidNow = add("&Bid Now!", item && signedIn && !item->IsEnded() && item->GetCurrentBidCents() != 0);
        buyItNow = add("Buy It Now!", item && signedIn && !item->IsEnded() && item->HasBuyItNow());
    }
    QAction* properties = nullptr;
    if (!item) properties = add("Group &Properties", group != nullptr);
    QAction* upload = nullptr;
    if (!group) {
        menu.addSeparator();
        // The selected count is compared with the number of columns, since one selected row counts
        // as that many cells. With two rows selected the entry is disabled.
        upload = add("&Upload Log to Developer", item && m_grid->GetSelectedCount() == CEbayItemGrid::kColumnCount);
    }
    QAction* clear = add("&Clear Notifications", true);

    // The menu runs its own event loop, in which the row's auction or group may go away. The item
    // and group pointers are therefore not used after it: the commands look up the focus and
    // selection again, or take the copied groupName.
    QAction* chosen = menu.exec(m_grid->viewport()->mapToGlobal(viewportPoint));
    // This return also keeps the comparisons below right: a left-out entry is null and would
    // otherwise match a menu closed without a choice.
    if (!chosen) return;
    if (chosen == addItem) {
        OnAddItem();
    } else if (chosen == removeItem || chosen == removeGroup) {
        RemoveSelectedItems();
    } else if (chosen == refresh) {
        RefreshSelectedItems(false);
    } else if (chosen == bidNow) {
        BidNow(false);
    } else if (chosen == buyItNow) {
        OnBuyItNow();
    } else if (chosen == addGroup) {
        AddGroupUnder(groupName);
    } else if (chosen == properties) {
        OnGroupProperties(groupName);
    } else if (chosen == upload) {
        UploadSelectedLog();
    } else if (chosen == clear) {
        ClearSelectedNotifications();
    }
}

void CQuillbeamDlg::OnGroupProperties(const std::string& groupName) {
    CGroup* target = m_auctionList.FindGroup(groupName);
    if (!target) return;
    CGroupSettings dialog(this);
    dialog.SetGroup(target);
    dialog.SetGrid(m_grid);
    // Its name, colours and allowed wins are the list's: OK marks the list changed, so that the
    // autosave keeps them.
    if (m_prompts->RunModal(dialog) == QDialog::Accepted) m_auctionList.SetModified(true);
    m_grid->PostGroupChanged(target);
}

// Blanks around the number are trimmed because only digits are accepted. Input of blanks alone
// becomes empty, which AddItem refuses without a message. The empty group name leaves the choice
// of group to AddItem.
void CQuillbeamDlg::OnAddItem() {
    // The add dialog (CNewEbayItemDlg) asks for the number here.
    const std::optional<std::string> typed = m_prompts->AskItemNumber(this);
    if (!typed) return;
    AddItem(Trim(*typed), true, std::string());
}

intptr_t CQuillbeamDlg::OnImportItem(const ImportedItemInfo& info) {
    // The record stays the sender's: its texts are copied before the add.
    if (!info.itemNumber) return 0;
    const std::string itemNumber = *info.itemNumber;
    const std::string group = info.group ? *info.group : std::string();
    // Without notify, an auction that is already listed is skipped silently, so a repeated import
    // does not raise a message for each one.
    return AddItem(itemNumber, false, group) ? 1 : 0;
}

intptr_t CQuillbeamDlg::OnAddMyEbayGroup(const std::string& name) {
    // The parent must exist before the named group is added under it. Groups that are found are
    // not added again, so the call can be repeated.
    if (!m_auctionList.FindGroup("My eBay Auctions")) m_auctionList.AddGroup(CGroup::kRootName, "My eBay Auctions");
    if (!name.empty() && !m_auctionList.FindGroup(name)) m_auctionList.AddGroup("My eBay Auctions", name);
    return 0;
}

intptr_t CQuillbeamDlg::OnAddBrowserItem(const std::string& itemNumber) {
    // A refused number, such as one already listed, returns 0 and leaves the window where it is;
    // RestoreOnNew counts only after a real add.
    if (!AddItem(itemNumber, true, kBrowserGroup)) return 0;
    if (theSettings.GetInt(Setting::RestoreOnNew) != 0) ComeForward();
    return 1;
}

void CQuillbeamDlg::AddRegistryAuctions() {
    // Every piece of "AddAuctions" is offered, also after one that is refused.
    std::vector<std::string> items;
    if (!ReadAddAuctionsList(items)) return;
    for (const std::string& item : items) AddItem(item, true, kBrowserGroup);
}

void CQuillbeamDlg::AddGroupUnder(const std::string& parentName) {
    std::string name = "New Group";
    // Groups are looked up by name, so the new one needs a free name. With "New Group" and "New
    // Group 2" taken, the loop tries 2, then 3, and stops at "New Group 3".
    for (int n = 2; m_auctionList.FindGroup(name); ++n) name = StringPrintf("New Group %d", n);
    m_auctionList.AddGroup(parentName, name);
}

void CQuillbeamDlg::RemoveItems(const std::vector<CEbayItemThread*>& items, bool ask) {
    if (items.empty()) return;
    // The box's event loop runs the grid's timers, which may drop an auction whose worker ended:
    // only the ids are kept across it, and each auction is looked up again after it.
    std::vector<AuctionId> ids;
    ids.reserve(items.size());
    for (const CEbayItemThread* item : items) ids.push_back(item->GetAuctionId());
    if (ask) {
        const bool many = items.size() > 1;
        std::string list;
        // The pointers are still good here, as the box has not opened yet. The number is escaped
        // for the markup; the title comes already escaped.
        for (const CEbayItemThread* item : items)
            list += "<b><font color=blue>" + EscapeMarkup(item->GetItemNumber()) +
                    "</font></b>: " + item->GetEscapedTitle() + "<br>";
        const std::string text = std::string("Are you sure you want to <font color=red>REMOVE</font> the following ") +
                                 (many ? "auctions" : "auction") + " from list:<br><hr><br><br>" + list;
        // Any answer but Yes, including a box closed without one, leaves the list as it is.
        if (m_prompts->MessageBox(this, text, many ? "Delete Auctions" : "Delete Auction",
                                  MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return;
    }
    // Each worker is asked to stop; the grid's timer drops an auction once its worker has ended.
    for (AuctionId id : ids) {
        // An auction that went away in the meantime is not found and is skipped; the shared
        // pointer keeps a found one alive during the call.
        if (const std::shared_ptr<CEbayItemThread> item = m_auctionList.FindItemById(id)) item->StopThread(0);
    }
}

void CQuillbeamDlg::RemoveGroup(const std::string& name, bool ask) {
    CGroup* group = m_auctionList.FindGroup(name);
    if (!group) return;
    // An empty group is removed without a question.
    if (ask && (group->GetChildCount(true) > 0 || group->GetLeafCount(true) > 0)) {
        const std::string text =
            "Are you sure you want to <font color=red>REMOVE</font> the following <i>non-empty</i> group and all "
            "of its items from the list:<br><hr><br><br><font color=blue><b>" +
            EscapeMarkup(name) + "</b></font>";
        if (m_prompts->MessageBox(this, text, "Delete Group", MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return;
    }
    // Removed by name, not through the pointer from before the box, which may no longer be valid.
    m_auctionList.RemoveGroup(name);
}

void CQuillbeamDlg::OnMyEbay() {
    // On OK with a list ticked the My eBay button is disabled until the next signed-in report,
    // and SIGNIN_CMD_IMPORT_BIDDING, _WON, _LOST and _WATCHING are posted for the ticked lists.
    CImportWatchDlg dialog(this);
    RunMyEbayImport(dialog, m_btnMyEbay, [this](uint32_t command) { m_pSigninThread->PostThreadCommand(command, 0); });
}

// Without immediate payment the auction's worker does the purchase. With it, the user is asked and
// the payment is left to the browser.
void CQuillbeamDlg::OnBuyItNow(CEbayItemThread& item) {
    if (!item.IsImmediatePaymentRequired()) {
        item.PostThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
        return;
    }
    const std::string text = StringPrintf(
        "<table cellpadding=2><tr><td rowspan=2><bmp handle=0x%x></td><td>Number:</td><td><font "
        "color=blue><b>%s</b></font></td></tr><tr><td>Name:</td><td height=70><font "
        "color=blue><b>%s</b></font></td></tr></table><br>This auction's owner specified that an <i>Immediate "
        "Payment</i> is required to win the item.<br>The payment cannot be placed automatically, since if requires "
        "PayPal or Credit Card processing.<br><br>Would you like Quillbeam to take you to eBay to process the payment?",
        item.GetThumbnailBitmapHandle(), item.GetItemNumber().c_str(), item.GetEscapedTitle().c_str());
    // The id is taken before the box opens; after it the item reference is not touched again, only
    // what the lookup returns.
    const AuctionId id = item.GetAuctionId();
    if (m_prompts->MessageBox(this, text, "Immediate Payment Required", MB_YESNO | MB_ICONEXCLAMATION | MB_NOBEEP,
                              nullptr) != IDYES)
        return;
    // The auction may have left the list while the box was open.
    const std::shared_ptr<CEbayItemThread> still = m_auctionList.FindItemById(id);
    if (!still) return;
    // Only a web address goes to the browser.
    const QUrl url(QString::fromStdString(still->GetBuyItNowUrl()));
    // QUrl gives the scheme in lower case, so the comparison holds for any spelling. An empty
    // address has no scheme and opens nothing.
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) QDesktopServices::openUrl(url);
}

void CQuillbeamDlg::UploadSelectedLog(CEbayItemThread& item) { UploadAuctionLog(this, m_owner.get(), item); }

// Stores an edited cell in the auction and marks the list changed, so that the autosave keeps it.
// The case numbers are the grid's column numbers, and other columns are ignored.
void CQuillbeamDlg::OnCellEdited(CEbayItemThread& item, int column, const std::string& text) {
    switch (column) {
        case 10:  // Max Bid
            // An empty cell means no maximum bid and is stored as 0 without going through the
            // parser.
            item.SetMaxBid(text.empty() ? 0.0f : ParseLocalePrice(text, false));
            m_auctionList.SetModified(true);
            item.PostGridMessage(UWM_GRID_ITEM_CHANGED);
            break;
        case 11: {  // Max QTY
            if (text.empty()) {
                item.SetMaxQuantity(0);
                m_auctionList.SetModified(true);
            } else {
                // Only leading digits count: "3 pcs" gives 3, and a text without a number gives 0,
                // the same as an empty cell.
                const int32_t n = DecimalValue(text);
                const int32_t available = item.GetQuantity();
                // With 5 available, 5 is stored and 6 is refused; the earlier maximum then stays
                // and the list is not marked changed.
                if (n > available) {
                    NotifyAtItem(
                        "INVALID INPUT",
                        StringPrintf("Maximum Quantity cannot exceed the available quantity (%d items)!", available),
                        CBalloonLog::kTypeError, item, 11, nullptr, false);
                } else {
                    item.SetMaxQuantity(n);
                    m_auctionList.SetModified(true);
                }
            }
            // Posted after a refusal too, since the cell's text then differs from the stored
            // value.
            item.PostGridMessage(UWM_GRID_ITEM_CHANGED);
            break;
        }
        case 16:  // Comments
            item.SetComments(text);
            m_auctionList.SetModified(true);
            break;
        case 12: {  // Shipping Options
            // Held from reading the options to selecting one, so that an index found in the copy
            // still fits the item's own list, provided that code changing the options takes this
            // lock.
            std::lock_guard lock(item.GetLock());
            const std::vector<CShippingOption> options = item.GetShippingOptions();
            bool chosen = false;
            for (size_t i = 0; i < options.size(); ++i) {
                // The text is first compared with the existing options: a match with the second
                // one selects index 1. Only a text that matches none is read as a price.
                if (options[i].GetDisplayText() == text) {
                    item.SetSelectedShipping(static_cast<int32_t>(i));
                    m_auctionList.SetModified(true);
                    chosen = true;
                    break;
                }
            }
            if (!chosen) {
                const float amount = ParseLocalePrice(text, false);
                // A text that gives no positive amount adds no option and leaves the selection as
                // it was.
                if (amount > 0) {
                    const int32_t index = item.AddShippingOption(CShippingOption::CreateCustom(
                        amount, item.GetCurrency(), theSettings.GetString(Setting::Location)));
                    // A negative index means that there is no option to select.
                    if (index >= 0) item.SetSelectedShipping(index);
                    m_auctionList.SetModified(true);
                    // Posted only when a custom amount was entered, and before the general item
                    // message that follows in either case.
                    item.PostGridMessage(UWM_GRID_SHIPPING_CHANGED);
                }
            }
            item.PostGridMessage(UWM_GRID_ITEM_CHANGED);
            break;
        }
        default: break;
    }
}
