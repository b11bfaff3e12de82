// The item numbers that an outside party leaves for the program in the registry value
// "AddAuctions". Read by the hand-over server (AddRegistryAuctions: up to the first refusal) and
// by the main window at a start with "-add_auctions_from_registry" (every piece); both read and
// split the value here.
#pragma once

#include <string>
#include <vector>

// Reads "AddAuctions" under HKEY_CURRENT_USER\Software\Kestrelwick\Quillbeam: false when the key
// cannot be opened. A missing value, one of another type than REG_SZ or REG_EXPAND_SZ (read
// without expansion), one not ending in a zero byte or longer than 4800 bytes gives an empty list.
// The text is split at "," (runs count as one; empty pieces are skipped); pieces are not checked.
bool ReadAddAuctionsList(std::vector<std::string>& items);
