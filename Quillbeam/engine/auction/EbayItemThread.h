// CEbayItemThread: one auction. The object is both the auction's record (what the program knows
// about the auction, what the user set for it, and the states derived from them) and the worker
// thread that refreshes it and bids on it.
//
// This header holds the record half; its code is in EbayItemRecord.cpp. The worker half is in
// EbayItemThread.cpp (the command loop), EbayItemSchedule.cpp, EbayItemRefresh.cpp,
// EbayItemBid.cpp and EbayItemBuyItNow.cpp. The record uses nothing of the thread kit but the
// worker's waits, which a reset sets back.
//
// Threads and locks. The worker writes most fields while the GUI thread reads them (the grid
// every 200 milliseconds) and writes the user's own (maximum bid, maximum quantity, comments,
// chosen shipping option, the enable bit):
//  - The status flag word is one atomic. Everybody changes it bit by bit (SetFlags, ClearFlags,
//    KeepOnlyFlags, UpdateFlags), so a change by one thread never undoes another's.
//  - Every text, price, count and shipping option is guarded by the auction's lock (GetLock, a
//    re-entrant mutex, so that a caller may hold it across several accessors). The accessors
//    take it themselves and return copies; GetSnapshot copies everything the grid shows at once.
//    Nobody holds the lock across a sent message or any other wait.
//  - The end time and a few worker flags are atomics; the message log and the log file have
//    their own locks.
//
// Money is kept in whole cents (the ...Cents accessors); the float accessors convert, for the
// data file and the price text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/auction/AuctionTypes.h"
#include "Quillbeam/engine/auction/BalloonLog.h"
#include "Quillbeam/engine/auction/Picture.h"
#include "Quillbeam/engine/auction/ShippingOption.h"
#include "Quillbeam/engine/http/HTTPThread.h"
#include "Quillbeam/engine/log/LogFile.h"
#include "Quillbeam/engine/text/PriceText.h"
#include "platform/core/Clock.h"

class CEbayItemThread : public CHTTPThread {
public:
    using Lock = std::recursive_mutex;

    // The most shipping options an auction's data-file record may hold.
    static constexpr int32_t kMaxShippingOptions = 1000;
    // The height of the grid's thumbnail picture.
    static constexpr int kThumbnailHeight = 19;
    // The worker's idle and current wait after a reset, milliseconds.
    static constexpr int32_t kResetWait = 200;
    // The stack of each worker thread. A worker's deepest step (a page parsed, a bid form read,
    // a log block written) stays within 20 KB, the transfers run on threads of the HTTP client
    // kit, and a list holds thousands of workers: the system's default of 8 MB a thread made
    // starting them cost a page-table page each, for nothing.
    static constexpr std::size_t kWorkerStackBytes = 256 * 1024;

    // Every field at its start value; the end time is now; the log file has no name yet. Every
    // creator passes no owner and 0 (the auction list gives the owner when it files the auction).
    explicit CEbayItemThread(void* owner = nullptr, Param parameter = 0);
    ~CEbayItemThread() override;
    CEbayItemThread(const CEbayItemThread&) = delete;
    CEbayItemThread& operator=(const CEbayItemThread&) = delete;

    // --- Item number -----------------------------------------------------------------------

    // Accepts only 1 to 19 ASCII digits (IsValidItemNumber); anything else is refused (false)
    // and changes nothing. Then names the log "<number>.log", gives it the opening line "Log
    // Started: " and the program's version text unless the auction has ended (written with the
    // log's first line, CLogFile::SetOpeningLine), and loads the stored thumbnail
    // (StartDir/Thumbs/<number>.jpg) when that file exists.
    bool SetItemNumber(std::string_view number);
    std::string GetItemNumber() const;

    // --- Status flags (atomic, bit by bit) --------------------------------------------------

    // Every change of the word that touches the enable, ended or frozen bit wakes the worker, so
    // that it computes its schedule again (Reschedule).
    uint32_t GetStatusFlags() const { return m_statusFlags.load(); }
    // Replaces the whole word: only for a word read from the data file.
    void SetStatusFlags(uint32_t flags) { FlagsChanged(m_statusFlags.exchange(flags), flags); }
    // Sets / clears the bits of `mask`; returns the word as it was before.
    uint32_t SetFlags(uint32_t mask) { return FlagsChanged(m_statusFlags.fetch_or(mask), mask, 0); }
    uint32_t ClearFlags(uint32_t mask) { return FlagsChanged(m_statusFlags.fetch_and(~mask), 0, mask); }
    // Clears every bit outside `mask` (a failed refresh keeps only ITEM_FLAG_SNIPE_ENABLED).
    uint32_t KeepOnlyFlags(uint32_t mask) { return FlagsChanged(m_statusFlags.fetch_and(mask), 0, ~mask); }
    // Sets `set` and clears `clear` in one atomic step (`clear` wins where both name a bit).
    uint32_t UpdateFlags(uint32_t set, uint32_t clear);
    bool HasFlags(uint32_t mask) const { return (m_statusFlags.load() & mask) != 0; }

    void SetSnipeEnabled(bool enabled);
    bool IsSnipeEnabled() const { return HasFlags(ITEM_FLAG_SNIPE_ENABLED); }
    bool IsLosing() const { return HasFlags(ITEM_FLAG_LOSING); }
    bool IsWinning() const { return HasFlags(ITEM_FLAG_WINNING); }
    bool IsEnded() const { return HasFlags(ITEM_FLAG_ENDED); }
    bool IsReserveMet() const { return !HasFlags(ITEM_FLAG_RESERVE_NOT_MET); }
    bool IsFrozen() const { return HasFlags(ITEM_FLAG_FROZEN); }
    bool HasBuyItNow() const { return HasFlags(ITEM_FLAG_BUY_IT_NOW); }
    bool IsPrivateListing() const { return HasFlags(ITEM_FLAG_PRIVATE); }
    bool HasCurrentBid() const { return HasFlags(ITEM_FLAG_HAS_CURRENT_BID); }
    bool IsImmediatePaymentRequired() const { return HasFlags(ITEM_FLAG_IMMEDIATE_PAYMENT); }

    // The flag word as the refresh under way found it (worker thread only).
    uint32_t GetPreviousFlags() const { return m_previousFlags; }
    void SetPreviousFlags(uint32_t flags) { m_previousFlags = flags; }

    // --- End time and time left -------------------------------------------------------------

    // 1 January 3000, 00:00:00 UTC: no end time has been read (a Buy It Now item without a clock).
    static platform::WallTime GetNoEndTime();
    platform::WallTime GetEndTime() const;
    void SetEndTime(platform::WallTime endTime);
    // False while the end time is the no-end-time value.
    bool HasEndTime() const { return GetEndTime() != GetNoEndTime(); }
    // The end time was read from an item page (false from creation and after a reset, when the
    // end time is the moment the record was made).
    bool IsEndTimeRead() const { return m_endTimeRead.load(); }
    void SetEndTimeRead(bool read) { m_endTimeRead.store(read); }
    // The remaining time by the installed clock (for the no-end-time value: the span to it).
    ItemTimeLeft GetTimeLeft() const;
    // Seconds left, rounded to the nearest second, halves away from zero; negative after the end.
    int64_t GetSecondsLeft() const { return GetTimeLeft().seconds; }
    // The grid's Time Left text: "N/A" without an end time; "over" once the auction has ended;
    // otherwise "%Dd %Hh", "%Hh %Mm", "%Mm %Ss" or "%Ss" by the largest non-zero unit (two
    // digits each but the days; a span past the end counts as zero, "00s").
    std::string GetTimeLeftText() const;

    static ItemTimeLeft SplitTimeLeft(platform::WallTime endTime, platform::WallTime now);
    static std::string FormatTimeLeft(platform::WallTime endTime, platform::WallTime now, bool ended);

    // --- Texts (stored forms; guarded by the lock) -----------------------------------------

    // The title as stored, every "%" written "%%" (DoublePercent of the page's text).
    std::string GetTitle() const;
    void SetTitle(std::string_view storedTitle);
    // The title as shown (percent doubling undone), escaped for notification markup.
    std::string GetEscapedTitle() const;

    std::string GetHighBidder() const;
    void SetHighBidder(std::string_view storedHighBidder);
    std::string GetCurrency() const;
    void SetCurrency(std::string_view currency);
    std::string GetBuyNowCurrency() const;
    void SetBuyNowCurrency(std::string_view currency);
    std::string GetBidCount() const;
    void SetBidCount(std::string_view bidCount);
    std::string GetComments() const;
    void SetComments(std::string_view comments);
    std::string GetSeller() const;
    void SetSeller(std::string_view storedSeller);

    // --- Money (cents; the float forms convert) ---------------------------------------------

    int64_t GetCurrentBidCents() const;
    void SetCurrentBidCents(int64_t cents);
    float GetCurrentBid() const;
    void SetCurrentBid(float amount);

    int64_t GetMaxBidCents() const;
    void SetMaxBidCents(int64_t cents);
    float GetMaxBid() const;
    void SetMaxBid(float amount);

    int64_t GetBuyNowPriceCents() const;
    void SetBuyNowPriceCents(int64_t cents);
    float GetBuyNowPrice() const;
    void SetBuyNowPrice(float amount);

    // --- Quantities and shipping ------------------------------------------------------------

    int32_t GetQuantity() const;
    void SetQuantity(int32_t quantity);
    int32_t GetMaxQuantity() const;
    void SetMaxQuantity(int32_t quantity);

    // Index of the chosen option, -1 for none. An index that names no held option is refused
    // (false, nothing changes).
    int32_t GetSelectedShipping() const;
    bool SetSelectedShipping(int32_t index);
    std::vector<CShippingOption> GetShippingOptions() const;
    void SetShippingOptions(std::vector<CShippingOption> options);
    int32_t GetShippingOptionCount() const;
    // Appends an option (the user's custom one); returns its index.
    int32_t AddShippingOption(const CShippingOption& option);
    // Appends every option that equals none already held (nor one appended before it in
    // `options`); existing options are never changed. Returns the number appended.
    int MergeShippingOptions(const std::vector<CShippingOption>& options);

    // --- Bid form values, the reminder id and the bid count (worker thread) ---------------

    ItemBidParams GetBidParams() const;
    void SetParamMaxBid(std::string_view value);
    void SetParamKey(std::string_view value);
    void SetParamPass(std::string_view value);
    void SetParamUiid(std::string_view value);
    // Logs "Resetting bid params..." and empties the four form values (after every sign-in).
    void ResetBidParams();

    std::string GetFiredFilterID() const;
    void SetFiredFilterID(std::string_view id);
    int GetSuccessfulBids() const { return m_successfulBids.load(); }
    // Adds one accepted bid; returns the new count.
    int AddSuccessfulBid() { return m_successfulBids.fetch_add(1) + 1; }

    // --- Worker switches ---------------------------------------------------------------------

    bool GetEnglishPrices() const { return m_englishPrices.load(); }
    void SetEnglishPrices(bool on) { m_englishPrices.store(on); }
    // The shipping table is still to be read (true until a parse has read it; again after a reset).
    bool GetParseShipping() const { return m_parseShipping.load(); }
    void SetParseShipping(bool on) { m_parseShipping.store(on); }
    bool IsAdultItem() const { return m_adultItem.load(); }
    void SetAdultItem(bool on) { m_adultItem.store(on); }
    // When the refresh under way began (monotonic; worker thread only).
    platform::MonoTime GetRefreshStart() const { return m_refreshStart; }
    void SetRefreshStart(platform::MonoTime start) { m_refreshStart = start; }

    // --- Thumbnail -------------------------------------------------------------------------

    // Releases the thumbnail, remembers `path`, and loads the file as a picture: the bitmap is
    // the whole picture on opaque white, the grid's thumbnail the picture scaled to 19 pixels
    // high and trunc(19 x width / height) wide. A file that does not load leaves both empty (the
    // path stays). True when both pictures were made.
    bool LoadThumbnail(const std::string& path);
    // Drops the pictures and empties the path.
    void ReleaseThumbnail();
    std::string GetThumbnailPath() const;
    std::shared_ptr<const CPicture> GetThumbnail() const;
    std::shared_ptr<const CPicture> GetThumbnailBitmap() const;
    // The bitmap's handle for "<bmp handle=0x...>" (FindPictureByHandle), 0 when there is none.
    uint32_t GetThumbnailBitmapHandle() const;

    // --- Message log, log file, lock --------------------------------------------------------

    CBalloonLogList& GetMessageLog() { return m_messageLog; }
    const CBalloonLogList& GetMessageLog() const { return m_messageLog; }
    CLogFile& GetLogFile() { return *m_log; }
    Lock& GetLock() const { return m_lock; }

    // The time-left text last shown in the auction's grid row (the grid's own field).
    std::string GetShownTimeLeft() const;
    void SetShownTimeLeft(std::string_view text);

    // --- Derived states for the grid ------------------------------------------------------

    // Losing when ITEM_FLAG_LOSING is set, else winning when ITEM_FLAG_WINNING is set, else
    // neutral.
    static ItemRowState RowStateOf(uint32_t flags);
    // Over: the auction has ended or sniping is off (the row takes its state's second colours).
    static bool IsOverOf(uint32_t flags);
    // The setting that holds the row's background / text colour for a flag word.
    static std::string_view BackgroundColorSettingOf(uint32_t flags);
    static std::string_view FontColorSettingOf(uint32_t flags);
    // The row is hidden: winning and not showWinning, or losing and not showLosing, or neither
    // and not showNeutral, or ended and not showCompleted, or not enabled and not showInactive.
    static bool IsFilteredOutOf(uint32_t flags, bool showWinning, bool showLosing, bool showNeutral, bool showCompleted,
                                bool showInactive);

    ItemRowState GetRowState() const { return RowStateOf(GetStatusFlags()); }
    // The COLORREF (0x00BBGGRR) of the row's background / text, from the settings.
    uint32_t GetBackgroundColor() const;
    uint32_t GetFontColor() const;
    bool IsFilteredOut(bool showWinning, bool showLosing, bool showNeutral, bool showCompleted,
                       bool showInactive) const;

    // --- Texts the record builds ----------------------------------------------------------

    // The item table of balloons, notices and confirmations, in notification markup: the picture
    // cell, then Number and Name, Current Bid (with "Reserve not met!") and Bid Count when a
    // current bid is known, Buy It Now when offered. Page texts in it are escaped.
    std::string GetSummaryHtml() const;

    // Everything the grid shows, copied at one moment.
    EbayItemSnapshot GetSnapshot() const;

    // --- Reset -------------------------------------------------------------------------------

    // Returns the parsed fields to their start values (the end time to now) and releases the
    // thumbnail. Kept: the item number, the user's maximum bid, maximum quantity and comments,
    // the enable bit, currency, Buy It Now currency, bid count, seller, the reminder id, the
    // previous flags, the message log and the log file. Emptied besides the parsed values: the
    // four bid-form values, the shipping options (and the choice, -1). The worker's waits (idle
    // and current) become 200 milliseconds. Then ResetWorkerState.
    void ResetParsedState();

    // --- Worker: owner, id and messages ------------------------------------------------------

    // The owner (SetOwner, GetOwner) and the message helpers (SendOwnerMessage,
    // PostOwnerMessage) are CHTTPThread's. Set the owner before the worker starts; without an
    // owner the worker counts as not signed in and notifies nobody.

    // Unique in the process for the object's whole life and never reused: posted messages name
    // the auction by it.
    uint64_t GetAuctionId() const { return m_auctionId; }

    // SendOwnerMessage with this auction as lParam (UWM_ITEM_WON, UWM_REMINDER, UWM_AUCTION_OVER...).
    intptr_t SendItemMessage(uint32_t message, uintptr_t wParam = 0);
    // The same with an ItemErrorNotice of `reason` and this auction (UWM_PARSE_ERROR wParam 0,
    // UWM_BID_SUBMISSION_ERROR wParam 1).
    intptr_t SendErrorNotice(uint32_t message, uintptr_t wParam, const std::string& reason);
    // Queues a message for the grid window with this auction's id as lParam
    // (UWM_GRID_ITEM_CHANGED, UWM_GRID_SHIPPING_CHANGED).
    void PostGridMessage(uint32_t message);

    // --- Worker: schedule and bid decision ----------------------------------------------------

    // The bidding time in whole seconds: ceil(AllowBids x BP) in single precision, AllowBids the
    // setting read as a decimal number (0 when empty or not a number), BP the network
    // benchmark's bidding period.
    static int GetBiddingTime();
    // The amount of the next bid (any thread; the grid shows it). Automatic without incremental
    // bidding: the maximum bid. Otherwise the current bid raised `steps` times by the currency's
    // increment, one step fewer while the auction has no bids; automatic amounts are capped at
    // the maximum bid and are the maximum bid itself once no more than 2 x ceil(BP) seconds are
    // left. Manual amounts are not capped.
    int64_t ComputeBidAmountCents(bool manual, int steps) const;
    float ComputeBidAmount(bool manual, int steps) const;
    // Whether a bid of the amount should go out now (any thread). Never without an end time.
    // Manual: the auction runs and the current bid is below the amount. Automatic: besides, a
    // maximum bid and a maximum quantity are set, sniping is enabled and no more than the bidding
    // time is left; with `checkWinning`, a user who is the high bidder bids only while the reserve
    // is not met and KeepBidding is "1". Amounts compare in whole cents.
    // An automatic bid is also refused while IsBiddingStopped.
    bool ShouldBidCents(int64_t amountCents, bool manual, bool checkWinning) const;
    bool ShouldBid(float amount, bool manual, bool checkWinning) const;
    // Automatic commit rounds (a commit and its retries) that may fail for one end of the auction;
    // the last failure stops automatic bidding on it.
    static constexpr int kCommitRounds = 2;
    // Ends read within this span of each other are the same end (each refresh reads the end
    // again from the time left, to the second).
    static constexpr int64_t kSameEndSpanMs = 60'000;
    // Automatic bidding has stopped (any thread): kCommitRounds automatic commit rounds failed for
    // the end time and the maximum bid as they are now. Enabling a disabled auction
    // (SetSnipeEnabled), a reset, another maximum bid or an end time that moved starts afresh.
    bool IsBiddingStopped() const;

    // The refresh schedule (worker thread): due before the first refresh; then when the whole
    // days left fall (while days remain), the hours fall within the last day, the last hour
    // begins, the minutes fall within the last hour, and at every call after the end until the
    // auction shows as ended. Remembers the components for the next call.
    bool IsRefreshDue();
    // The idle step (worker thread): nothing while not signed in or the sign-in runs (false);
    // the reminder of unread notices; nothing more for a frozen item (false); otherwise posts
    // ITEM_CMD_AUTO_BID when a refresh or a bid is due, and returns true.
    bool OnIdleTick();

    // Armed for an automatic bid: sniping enabled, a maximum bid and a maximum quantity, an end
    // time, and not ended. (Whether the amount beats the current bid is decided at each tick.)
    bool IsArmed() const;
    // The bidding moment: the first moment at which the seconds left, rounded as GetTimeLeft
    // rounds them, are no more than the bidding time.
    platform::WallTime GetBiddingMoment() const;
    // The first moment at which an auction ending at `end` shows `seconds` or fewer seconds left.
    static platform::WallTime WhenSecondsLeftAtMost(platform::WallTime end, int64_t seconds);

    // Makes the worker compute when it next wakes, now (any thread). Every setter whose change
    // can make the auction due calls it; so do the changes of the wall clock, of the bidding
    // time (AllowBids, the bidding period) through RescheduleAll.
    void Reschedule();
    // Reschedule on every running auction worker.
    static void RescheduleAll();

    // A refresh has completed since creation or the last reset (from then on an auction that
    // ends is told as won or lost).
    bool IsRefreshedOnce() const { return m_refreshedOnce.load(); }
    // The next refresh is a first refresh and waits for the first-refresh lock (set at creation,
    // by a reset and by Refresh All).
    void SetFirstRefresh(bool on) { m_firstRefresh.store(on); }
    bool IsFirstRefresh() const { return m_firstRefresh.load(); }

    // Reads the error markers of an answer page of the bid form, the bid commit or Buy It Now, in
    // this order: a sign-in page (11), "AcceptBid_Outbid" (8), the auction ended (5: the marker,
    // or `timeLeftShowsEnded`, asked only when it comes to that), buyer blocked (18), does not ship
    // (19), buyer requirements (20), no linked payment account (18), already the high bidder (21),
    // too low (6), too high (7), above the Buy It Now price (22), else 23. Pure: the caller applies
    // the flags, the log line, the text and the sign-in request.
    static BidAnswerClass ClassifyBidAnswer(std::string_view page, bool incrementalBidding,
                                            const std::function<bool()>& timeLeftShowsEnded);

    // --- Buy It Now ---------------------------------------------------------------------------

    // The Buy It Now page: "http://" + OfferURL + bid_setup HTTPObject + "?" + bid_setup
    // HTTPDataBuyItNow with %[ITEM] and %[QUANT] (the maximum quantity) filled in. Any thread (the
    // main dialog opens it in the browser when the seller asks for immediate payment).
    std::string GetBuyItNowUrl() const;

    // --- Item page parser (ItemPageParser.cpp; worker thread) --------------------------------

    // Reads the item page `page` (the response text) into the record with the item_view
    // patterns: title, Buy It Now price, time left, current bid, bidder, seller, quantity, the
    // shipping table (while GetParseShipping), reserve. Records the response time since the
    // refresh began, sends the reminders about a missing or too low maximum bid or quantity, and
    // UWM_ITEM_WON / UWM_ITEM_LOST when a refresh after an earlier one first sees the end. False
    // with `error` saying which value was missing; the steps before keep what they wrote.
    bool ParseItemPage(std::string_view page, std::string& error);
    // The Buy It Now price and currency, the Buy It Now flag, and the end of a bought item.
    // Always true.
    bool ParseBuyNowPrice(std::string_view page, std::string& error);
    // The end time (the request's start plus the time left shown) or the ended state. `strict`
    // (the bid-answer classifier) fails unless a time or an end marker is on the page; otherwise
    // a Buy It Now item without bids and without a clock is read from its button. A time-left
    // match that shows no unit at all is no time read.
    bool ParseTimeLeft(std::string_view page, std::string& error, bool strict);
    // The current bid and its currency (or the Buy It Now currency for a Buy It Now item).
    bool ParseCurrentBid(std::string_view page, std::string& error);
    // The bid count and the high bidder, and whether the user is winning or losing.
    bool ParseBidder(std::string_view page, std::string& error);
    // The shipping table's options, appended when new; clears GetParseShipping on success and
    // when the page has no table.
    bool ParseShippingOptions(std::string_view page, std::string& error);
    // Tests of the parser's won and lost messages: as if a refresh had (not) completed before.
    void SetRefreshedOnceForTest(bool on) { m_refreshedOnce.store(on); }

    // --- Data file ---------------------------------------------------------------------------

    // Writes the auction's data-file record, or reads one and then sets the item number read
    // (SetItemNumber). `Archive` provides IsStoring() and the operators << and >> for
    // std::string, float, int32_t and uint32_t, and throws when the data ends or is damaged.
    // Reading takes the fields that `versionTag`'s gates allow; a chosen shipping index that
    // names no option read becomes -1. False when the item number read is refused (the other
    // fields are then stored, but the auction must not be used) or the shipping option count is
    // negative or above kMaxShippingOptions (nothing is stored); `fault`, when given, then says
    // which.
    template <class Archive>
    bool SerializeRecord(Archive& ar, std::string_view versionTag, std::string* fault = nullptr);

protected:
    // The worker half's share of a reset, called at the end of ResetParsedState without the
    // lock: forget the pending bid and the refreshes made, mark the next refresh a first refresh,
    // zero the attempts and the remembered time components, release the first-refresh lock when
    // held, and set the bid-form steps back to 1 (EbayItemThread.cpp).
    virtual void ResetWorkerState();

    // --- Worker operations (worker thread). Begin steps return 1 when a transfer was started or
    // nothing was to be done (they then queue the next command themselves), else the failure
    // (2, or 3 for HTTP 404), after which the loop calls the done handler at once. Done handlers
    // end by queueing the next command.
    int Refresh(std::string& error, bool lockFirst);
    int OnRefreshDone(std::string& error, int result);
    // Unlocks and forgets the first-refresh lock when this worker holds it.
    void ReleaseFirstRefreshLock();
    int GetBidParams(std::string& error);
    int OnGetBidParamsDone(std::string& error);
    int ParseBidParams(std::string& error);
    // `amountCents` in cents of the auction's currency.
    int PlaceBid(std::string& error, int64_t amountCents, bool manual);
    int OnPlaceBidDone(std::string& error);
    int ParseBidResult(std::string& error);
    // The end of a commit, whatever its outcome: the attempt counters are zero and the
    // reminder's id is forgotten.
    void EndCommit();
    // The part of the answer to a commit that the bid and Buy It Now share: the response time,
    // ClassifyBidError, the "Buying Reminder" page (17, its id kept), the success text
    // bid_commit_exp (else 10, the page logged). 23 when the commit went through.
    int ParseCommitAnswer(std::string& error);
    // ClassifyBidAnswer on the response, with its effects: the log line, the flags, the error
    // text (kept as it was for 23) and UWM_SIGNIN_FORCE.
    int ClassifyBidError(std::string& error);
    // The two endings that the bid-form and Buy It Now form fetches share. FinishFormFetch: the
    // answer `code` (23, 11, 21, 8 or 5) ends the fetch: the refresh schedule goes on (as for an
    // auction never refreshed after a sign-in page, 11), the first-refresh lock is let go, 21, 8
    // and 5 queue a refresh, 23 with a bid pending pushes the bid, anything else THREAD_CMD_RUN.
    // AbandonFormFetch: the last attempt failed: the long wait, the pending bid dropped,
    // UWM_PARSE_ERROR with `error`, the page logged when one arrived.
    void FinishFormFetch(int code);
    void AbandonFormFetch(const std::string& error);
    // The Buy It Now form: reads %[UIID] (bid_setup param_uiid) and whether the seller asks for
    // immediate payment (the form "pageForm" whose input "MfcISAPICommand" is
    // "CheckoutProcessor": ITEM_FLAG_IMMEDIATE_PAYMENT, and no %[UIID] is needed then).
    int GetBuyNowParams(std::string& error);
    int OnGetBuyNowParamsDone(std::string& error);
    int ParseBuyNowParams(std::string& error);
    // The purchase: refused for an ended auction (UWM_AUCTION_OVER) and without %[UIID] (0); asks
    // the owner to confirm (ShowMessageBox, on the interface's thread while this worker waits),
    // then commits. Success (23), or the site saying the user is already the high bidder (21),
    // refreshes the item; a "Buying Reminder" is retried with its id at no cost (at most 5
    // in a row); codes 5, 18, 19, 20 and the third failure send
    // UWM_BID_SUBMISSION_ERROR.
    //
    // A commit whose answer is lost (the transfer failed once the request was under way) or not
    // recognised may have bought the item: it is never simply asked again. The item page is read
    // first; when it shows the user as the buyer, the user is told (UWM_ITEM_WON, unless the
    // page's end already told it) and the purchase ends; otherwise the question says that the
    // first attempt's outcome is unknown. A final failure after such an answer is reported only
    // after that reading, and says so.
    int BuyItNow(std::string& error);
    int OnBuyItNowDone(std::string& error);
    int ParseBuyItNowResult(std::string& error);
    // The end of a purchase, whatever its outcome: EndCommit, and what the purchase knew of an
    // answer lost is forgotten.
    void EndPurchase();
    // A step threw (OnStepException). While the Buy It Now command waits behind the item page's
    // reading after an unknown outcome, the purchase is kept: that command asks with the word that
    // the outcome is unknown. Otherwise the purchase ends; when a commit went out whose answer was
    // not read, or an earlier attempt's outcome is unknown, with UWM_BID_SUBMISSION_ERROR saying so.
    void EndPurchaseAfterException(const std::string& what);
    // The thumbnail: "/pict/" + item number + "8080_0.jpg" on the picture server (the site value
    // PictureURL). Only bytes that the picture decoder reads as a picture are stored, as
    // Thumbs/<item number>.jpg (SaveThumbnailFile); failures are logged only.
    int GetThumbnail(std::string& error);
    void OnThumbnailDone(std::string& error);
    // Counts a failed automatic commit round for the auction's current end and maximum bid; true
    // when that was the last round allowed (bidding stops).
    bool NoteFailedCommitRound();
    // Writes "HTTP response time: %d" and adds the sample to the network benchmark.
    void RecordResponseTime();
    // When the worker's idle tick is due next (`due`), and when it should look again anyway
    // (`sleepUntil`: the sleep before the bidding moment ends a little early, so that the last
    // stretch is measured afresh). Worker thread.
    struct Wake {
        std::chrono::steady_clock::time_point due;
        std::chrono::steady_clock::time_point sleepUntil;
    };
    Wake NextWake() const;
    // What keeps the idle tick from working now: the sign-in (nobody signed in, the sign-in under
    // way, no owner) and, for an adult item, the adult sign-in (missing or under way).
    struct TickBlock {
        bool signin;
        bool adult;
    };
    TickBlock GetTickBlock() const;
    // The wait of 100 minutes after an operation failed for the third time.
    void BeginLongWait();
    // Something happened on the worker (a command, the end of a transfer, a tick): the waits
    // that follow an operation count from now.
    void NoteActivity(bool tick);

    // The command loop's hooks (the loop itself is CHTTPThread's; EbayItemThread.cpp).
    void OnThreadStart() override;
    void OnThreadEnd() override;
    // Without a transfer: until the idle tick is due (NextWake), at most a minute; before a wait
    // of a minute or more the client's handles and the allocator's free memory are given back.
    int32_t GetLoopWait() override;
    bool IsDeferredDuringTransfer(uint32_t command) const override;
    void OnThreadCommand(uint32_t command, Param parameter) override;
    // When the idle tick is due (the wait may also have ended early to look again): gives back
    // the last page (every operation is over), then OnIdleTick.
    void OnIdle() override;
    void OnTransferEnded(int32_t status, int result, std::string& error) override;
    // Logs the exception and ends whatever was under way: the first-refresh lock is released, the
    // attempt counters are zero, the pending bid is dropped and the purchase ends
    // (EndPurchaseAfterException: one whose outcome is unknown is never forgotten unsaid).
    void OnStepException(uint32_t command, const std::string& what) override;

private:
    // True when the data-file tag is not smaller than the gate, compared as byte strings.
    static bool IsTagAtLeast(std::string_view tag, std::string_view gate);
    // The bits whose change can make the auction due (or stop it being due).
    static constexpr uint32_t kScheduleFlags = ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_ENDED | ITEM_FLAG_FROZEN;
    void FlagsChanged(uint32_t before, uint32_t after) {
        if (((before ^ after) & kScheduleFlags) != 0) Reschedule();
    }
    uint32_t FlagsChanged(uint32_t before, uint32_t set, uint32_t clear) {
        FlagsChanged(before, (before | set) & ~clear);
        return before;
    }
    void StoreReadRecord(EbayItemSnapshot& record);

    mutable Lock m_lock;

    // Guarded by m_lock.
    std::string m_itemNumber;
    std::string m_title;  // stored form
    int64_t m_currentBidCents = 0;
    int64_t m_maxBidCents = 0;
    std::string m_highBidder;  // stored form
    std::string m_currency;
    std::string m_buyNowCurrency;
    std::string m_bidCount;
    std::string m_comments;
    std::string m_seller;  // stored form
    int64_t m_buyNowPriceCents = 0;
    int32_t m_quantity = 0;
    int32_t m_maxQuantity = 0;
    int32_t m_selectedShipping = -1;
    std::vector<CShippingOption> m_shippingOptions;
    std::string m_paramMaxBid;
    std::string m_paramKey;
    std::string m_paramPass;
    std::string m_paramUiid;
    std::string m_firedFilterID;
    std::string m_thumbnailPath;
    std::shared_ptr<const CPicture> m_thumbnailSource;
    std::shared_ptr<const CPicture> m_thumbnail;
    std::shared_ptr<const CPicture> m_thumbnailBitmap;
    uint32_t m_thumbnailBitmapHandle = 0;
    std::string m_shownTimeLeft;
    // Failed automatic commit rounds, and the end (UTC milliseconds) and maximum bid they were for.
    int m_failedRounds = 0;
    int64_t m_failedRoundEndMs = 0;
    int64_t m_failedRoundMaxBidCents = 0;

    // Atomics.
    std::atomic<uint32_t> m_statusFlags{0};
    std::atomic<int64_t> m_endTimeMs;  // UTC milliseconds since 1970
    std::atomic<bool> m_endTimeRead{false};
    std::atomic<int> m_successfulBids{0};
    std::atomic<bool> m_englishPrices{false};
    std::atomic<bool> m_parseShipping{true};
    std::atomic<bool> m_adultItem{false};

    // Worker thread only.
    uint32_t m_previousFlags = 0;
    platform::MonoTime m_refreshStart{};

    // Own locks.
    CBalloonLogList m_messageLog;
    std::unique_ptr<CLogFile> m_log;

    // --- Worker state (the worker half's files) ---
    static uint64_t NextAuctionId();
    const uint64_t m_auctionId = NextAuctionId();
    std::atomic<bool> m_refreshedOnce{false};
    std::atomic<bool> m_firstRefresh{true};
    // Worker thread only.
    int m_attempts = 0;                             // failed attempts of the refresh or form fetch under way
    int m_commitAttempts = 0;                       // failed attempts of the bid commit under way (a refresh between
                                                    // them does not reset it)
    int m_reminderStreak = 0;                       // "Buying Reminder" answers in a row to the commit under way
    uint32_t m_bidKind = ITEM_CMD_BID_INCREMENTAL;  // command of the pending bid: 10 to 13
    bool m_bidPending = false;
    bool m_skipLogged = false;      // a dropped pending bid was logged; no refresh has run since
    bool m_pageShowsBuyer = false;  // the last item page read shows the user as the item's buyer
    bool m_wonTold = false;         // UWM_ITEM_WON went out since creation or the last reset
    // The purchase under way; EndPurchase and a reset forget it whole.
    struct Purchase {
        int attempts = 0;             // failed attempts (the refreshes and bid decisions between them
                                      // do not reset it)
        bool sent = false;            // the commit under way was handed to the client
        bool outcomeUnknown = false;  // an attempt may have bought the item
        bool pageRead = false;        // the item page was read since that attempt
        bool asksAgain = false;       // the Buy It Now command waits behind that reading
        std::string failure;          // failed for good: reported after that reading
    } m_buy;
    int m_bidFormSteps = 1;  // increments above the current bid that the bid form asks for
    std::unique_ptr<std::unique_lock<std::mutex>> m_firstRefreshLock;
    int64_t m_lastDays = 0;
    int m_lastHours = 0;
    int m_lastMinutes = 0;
    int m_lastSeconds = 0;
    // The schedule (worker thread only): when the last command, transfer end or tick was and
    // whether it was a tick, and when the last tick was; the bidding moment on the monotonic
    // clock, fixed at the first tick of the bidding time, on which the ticks of the bidding time
    // keep their phase.
    std::chrono::steady_clock::time_point m_quietSince{};
    bool m_tickedLast = false;
    std::chrono::steady_clock::time_point m_lastTickAt{};
    std::optional<std::chrono::steady_clock::time_point> m_windowAnchor;
    platform::WallTime m_longWaitFrom{};  // when the last long wait began, or its last tick
    bool m_clientReleased = false;        // the client's handles were given back in this quiet time
};

// First refreshes of auctions run one at a time under this lock (tried for 100 milliseconds at a
// time); the counter counts the tries of every worker and is set back to 0 by any refresh that
// runs without the first-refresh flag. Past 300 tries a worker refreshes without the lock.
extern std::mutex g_FirstRefreshMutex;
extern std::atomic<int> g_FirstRefreshWaits;

template <class Archive>
bool CEbayItemThread::SerializeRecord(Archive& ar, std::string_view versionTag, std::string* fault) {
    if (ar.IsStoring()) {
        EbayItemSnapshot s = GetSnapshot();
        ar << s.itemNumber;
        ar << s.title;
        ar << s.statusFlags;
        ar << CentsToPrice(s.maxBidCents);
        ar << s.highBidder;
        ar << s.currency;
        ar << CentsToPrice(s.currentBidCents);
        ar << s.bidCount;
        ar << s.comments;
        ar << s.seller;
        ar << CentsToPrice(s.buyNowPriceCents);
        ar << s.quantity;
        ar << s.maxQuantity;
        ar << static_cast<int32_t>(s.shippingOptions.size());
        ar << s.selectedShipping;
        for (CShippingOption& option : s.shippingOptions) option.Serialize(ar, versionTag);
        return true;
    }

    // Start values of a new auction for every field the file does not hold.
    EbayItemSnapshot r;
    float amount = 0.0f;
    ar >> r.itemNumber;
    ar >> r.title;
    ar >> r.statusFlags;
    ar >> amount;
    r.maxBidCents = PriceToCents(amount);
    ar >> r.highBidder;
    ar >> r.currency;
    if (IsTagAtLeast(versionTag, "QZB1.0.2.000")) {
        ar >> amount;
        r.currentBidCents = PriceToCents(amount);
        ar >> r.bidCount;
    }
    if (IsTagAtLeast(versionTag, "QZB1.0.5.041")) ar >> r.comments;
    if (IsTagAtLeast(versionTag, "QZB1.0.6.000")) ar >> r.seller;
    if (IsTagAtLeast(versionTag, "QZB1.0.6.002")) {
        ar >> amount;
        r.buyNowPriceCents = PriceToCents(amount);
    }
    if (IsTagAtLeast(versionTag, "QZB1.0.6.003")) {
        ar >> r.quantity;
        ar >> r.maxQuantity;
    }
    if (IsTagAtLeast(versionTag, "QZB1.0.1.195")) {
        int32_t count = 0;
        ar >> count;
        ar >> r.selectedShipping;
        // Read one by one: a count larger than the data makes the archive throw, never allocate.
        // A page never offers more than a few dozen options; a larger count is a damaged file.
        if (count < 0 || count > kMaxShippingOptions) {
            if (fault)
                *fault = "its shipping option count " + std::to_string(count) + " is not between 0 and " +
                         std::to_string(kMaxShippingOptions);
            return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            CShippingOption option;
            option.Serialize(ar, versionTag);
            r.shippingOptions.push_back(std::move(option));
        }
    }
    StoreReadRecord(r);
    if (SetItemNumber(r.itemNumber)) return true;
    if (fault) *fault = "its item number is not 1 to 19 digits";
    return false;
}
