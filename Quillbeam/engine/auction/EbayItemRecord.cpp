// The record half of CEbayItemThread: fields, flags, time left, texts, thumbnail and reset.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/settings/ProgramVersion.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/text/ItemNumber.h"
#include "Quillbeam/engine/text/Markup.h"
#include "platform/core/KnownFolders.h"

namespace {

using Guard = std::lock_guard<CEbayItemThread::Lock>;

// The end time is held as a bare count of milliseconds since the epoch so that it fits in an
// atomic and needs no m_lock. FromMs is the way back.
int64_t ToMs(platform::WallTime t) { return t.time_since_epoch().count(); }

platform::WallTime FromMs(int64_t ms) { return platform::WallTime(std::chrono::milliseconds(ms)); }

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf answers the length the full text would have had, not what it wrote. A text of 200
    // characters gives n = 200 and is cut to the 127 that fit beside the terminator. Use this only
    // for short texts; GetSummaryHtml joins titles and other open-ended texts by concatenation.
    return n < 0 ? std::string() : std::string(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

}  // namespace

// The end time starts at the present, so a new item has no time left until a real end is set; a
// zero count would mean 1970.
CEbayItemThread::CEbayItemThread(void* owner, Param parameter)
    : CHTTPThread(owner, parameter),
      m_endTimeMs(ToMs(platform::GetClock().Now())),
      m_log(std::make_unique<CLogFile>()) {
    SetThreadStackSize(kWorkerStackBytes);
}

CEbayItemThread::~CEbayItemThread() = default;

// --- Item number ---------------------------------------------------------------------------

bool CEbayItemThread::SetItemNumber(std::string_view number) {
    // A refused number changes nothing: the old number, log name and thumbnail stay. The check
    // comes first because the number becomes part of two file names below.
    if (!IsValidItemNumber(number)) return false;
    const std::string itemNumber(number);
    {
        // The lock covers the assignment alone. LoadThumbnail takes m_lock itself, and file work
        // under the lock would hold up the readers of the record.
        Guard guard(m_lock);
        m_itemNumber = itemNumber;
    }
    m_log->SetName(itemNumber + ".log");
    // Written with the log's first real line: loading a list opens no log file.
    if (!IsEnded()) m_log->SetOpeningLine("Log Started: " + GetProgramVersionText());

    // Without a data folder there is no Thumbs folder to look in (never one relative to the
    // working folder).
    if (!theSettings.GetString(Setting::StartDir).empty()) {
        const std::string folder = ThumbsFolder();
        const std::string name = itemNumber + ".jpg";
        if (IsThumbnailFile(folder, name)) {
            const std::string path = platform::PathJoin(folder, name);
            m_log->Log("Thumbnail file already exists");
            LoadThumbnail(path);
        }
    }
    // The answer is about the number only; a thumbnail that is absent or can't be read does not
    // make it false.
    return true;
}

// The returned copy is built before the guard is released, so the caller owns a text that later
// changes can't touch. The other getters of locked fields work the same way.
std::string CEbayItemThread::GetItemNumber() const {
    Guard guard(m_lock);
    return m_itemNumber;
}

// --- Flags -----------------------------------------------------------------------------------

uint32_t CEbayItemThread::UpdateFlags(uint32_t set, uint32_t clear) {
    // A failed exchange reloads old, so the new value is worked out again from the latest flags
    // and no other thread's change is lost. A bit in both masks ends up cleared: old 0101 with set
    // 0010 and clear 0100 gives 0011. FlagsChanged receives exactly the value that was replaced.
    uint32_t old = m_statusFlags.load();
    while (!m_statusFlags.compare_exchange_weak(old, (old | set) & ~clear)) {
    }
    return FlagsChanged(old, set, clear);
}

// The test relies on SetFlags answering the flags as they were before the call. Only the step from
// off to on clears the count of failed rounds; enabling an item that is enabled already leaves it
// alone.
void CEbayItemThread::SetSnipeEnabled(bool enabled) {
    if (enabled) {
        // Enabled anew by the user: bidding stopped after failed rounds starts again.
        if ((SetFlags(ITEM_FLAG_SNIPE_ENABLED) & ITEM_FLAG_SNIPE_ENABLED) == 0) {
            Guard guard(m_lock);
            m_failedRounds = 0;
        }
    } else {
        ClearFlags(ITEM_FLAG_SNIPE_ENABLED);
    }
}

// --- End time and time left -------------------------------------------------------------------

platform::WallTime CEbayItemThread::GetNoEndTime() {
    using namespace std::chrono;
    // A marker, not a real date: FormatTimeLeft recognises it by equality, so it must be stored
    // unchanged. Being a whole day, it loses nothing as a millisecond count.
    return platform::WallTime(duration_cast<milliseconds>(sys_days(year(3000) / January / 1).time_since_epoch()));
}

// Reads the atomic without m_lock, which is why GetSnapshot can call this while it holds the lock.
platform::WallTime CEbayItemThread::GetEndTime() const { return FromMs(m_endTimeMs.load()); }

void CEbayItemThread::SetEndTime(platform::WallTime endTime) { m_endTimeMs.store(ToMs(endTime)); }

ItemTimeLeft CEbayItemThread::GetTimeLeft() const { return SplitTimeLeft(GetEndTime(), platform::GetClock().Now()); }

std::string CEbayItemThread::GetTimeLeftText() const {
    return FormatTimeLeft(GetEndTime(), platform::GetClock().Now(), IsEnded());
}

// Splits the time between two moments, rounded to the nearest second. The seconds total keeps its
// sign, so a caller can tell how long ago the end was; the day, hour, minute and second parts stop
// at zero.
ItemTimeLeft CEbayItemThread::SplitTimeLeft(platform::WallTime endTime, platform::WallTime now) {
    int64_t ms = 0;
    // On overflow the difference is pinned to an end of the range instead of being used wrapped: a
    // positive end time gives the largest value.
    if (__builtin_sub_overflow(ToMs(endTime), ToMs(now), &ms)) ms = ToMs(endTime) > 0 ? INT64_MAX : INT64_MIN;
    ItemTimeLeft left;
    // Halves away from zero (the division truncates towards zero; the remainder has ms's sign).
    const int64_t rest = ms % 1000;
    // 1499 ms gives 1 s and 1500 ms gives 2 s; -1500 ms gives -2 s, and -400 ms gives 0.
    left.seconds = ms / 1000 + (rest >= 500 ? 1 : 0) - (rest <= -500 ? 1 : 0);
    const int64_t t = left.seconds > 0 ? left.seconds : 0;
    // Each part is what the larger unit leaves over. 93784 s is 1 day, 26 % 24 = 2 hours, 1563 %
    // 60 = 3 minutes and 4 seconds.
    left.days = t / 86400;
    left.hours = static_cast<int>((t / 3600) % 24);
    left.minutes = static_cast<int>((t / 60) % 60);
    left.secs = static_cast<int>(t % 60);
    return left;
}

std::string CEbayItemThread::FormatTimeLeft(platform::WallTime endTime, platform::WallTime now, bool ended) {
    // Tested before the ended flag, so an item without an end time shows "N/A" even when it has
    // ended.
    if (endTime == GetNoEndTime()) return "N/A";
    // An auction that has ended is over, whatever its clock says.
    if (ended) return "over";
    const ItemTimeLeft left = SplitTimeLeft(endTime, now);
    // Only the two largest units are shown and the rest is dropped, not rounded: 1 day, 2 hours
    // and 59 minutes reads "1d 02h". An end that has passed on an item not yet flagged as ended
    // reads "00s", because the parts stop at zero.
    if (left.days > 0) return Printf("%" PRId64 "d %02dh", left.days, left.hours);
    if (left.hours > 0) return Printf("%02dh %02dm", left.hours, left.minutes);
    if (left.minutes > 0) return Printf("%02dm %02ds", left.minutes, left.secs);
    return Printf("%02ds", left.secs);
}

// --- Texts -----------------------------------------------------------------------------------

std::string CEbayItemThread::GetTitle() const {
    Guard guard(m_lock);
    return m_title;
}

// The title is kept in its stored form. GetEscapedTitle and GetSummaryHtml undo the percent
// doubling and then escape it for markup, so a caller must not pass text that is escaped already.
void CEbayItemThread::SetTitle(std::string_view storedTitle) {
    Guard guard(m_lock);
    m_title = storedTitle;
}

std::string CEbayItemThread::GetEscapedTitle() const { return EscapeMarkup(UndoPercentDoubling(GetTitle())); }

// Defines a locked getter and setter for one text. Don't put a line comment inside the body: the
// backslash joins the next line to it, and the rest of the macro would vanish into the comment.
#define QB_TEXT_ACCESSORS(Name, member)                      \
    std::string CEbayItemThread::Get##Name() const {         \
        Guard guard(m_lock);                                 \
        return member;                                       \
    }                                                        \
    void CEbayItemThread::Set##Name(std::string_view text) { \
        Guard guard(m_lock);                                 \
        member = text;                                       \
    }

// A text added to this list also needs its declarations in the class. GetSnapshot,
// ResetParsedState and StoreReadRecord name their fields one by one and don't pick it up by
// themselves; FiredFilterID, for one, is named in none of them.
QB_TEXT_ACCESSORS(HighBidder, m_highBidder)
QB_TEXT_ACCESSORS(Currency, m_currency)
QB_TEXT_ACCESSORS(BuyNowCurrency, m_buyNowCurrency)
QB_TEXT_ACCESSORS(BidCount, m_bidCount)
QB_TEXT_ACCESSORS(Comments, m_comments)
QB_TEXT_ACCESSORS(Seller, m_seller)
QB_TEXT_ACCESSORS(FiredFilterID, m_firedFilterID)
QB_TEXT_ACCESSORS(ShownTimeLeft, m_shownTimeLeft)
#undef QB_TEXT_ACCESSORS

// --- Money -----------------------------------------------------------------------------------

#define QB_MONEY_ACCESSORS(Name, member)                                                  \
    int64_t CEbayItemThread::Get##Name##Cents() const {                                   \
        Guard guard(m_lock);                                                              \
        return member;                                                                    \
    }                                                                                     \
    void CEbayItemThread::Set##Name##Cents(int64_t cents) {                               \
        Guard guard(m_lock);                                                              \
        member = cents;                                                                   \
    }                                                                                     \
    float CEbayItemThread::Get##Name() const { return CentsToPrice(Get##Name##Cents()); } \
    void CEbayItemThread::Set##Name(float amount) { Set##Name##Cents(PriceToCents(amount)); }

QB_MONEY_ACCESSORS(CurrentBid, m_currentBidCents)
QB_MONEY_ACCESSORS(BuyNowPrice, m_buyNowPriceCents)
#undef QB_MONEY_ACCESSORS

int64_t CEbayItemThread::GetMaxBidCents() const {
    Guard guard(m_lock);
    return m_maxBidCents;
}

void CEbayItemThread::SetMaxBidCents(int64_t cents) {
    {
        Guard guard(m_lock);
        // An unchanged maximum leaves before Reschedule, so storing the same value again disturbs
        // nothing. For a real change the inner block releases m_lock first, and Reschedule runs
        // without it.
        if (m_maxBidCents == cents) return;
        m_maxBidCents = cents;
    }
    // A maximum bid can arm the auction.
    Reschedule();
}

// Cents are the value kept; the float forms only convert on the way in and out. The test for an
// unchanged maximum therefore compares whole numbers.
float CEbayItemThread::GetMaxBid() const { return CentsToPrice(GetMaxBidCents()); }
void CEbayItemThread::SetMaxBid(float amount) { SetMaxBidCents(PriceToCents(amount)); }

// --- Quantities and shipping -----------------------------------------------------------------

int32_t CEbayItemThread::GetQuantity() const {
    Guard guard(m_lock);
    return m_quantity;
}

void CEbayItemThread::SetQuantity(int32_t quantity) {
    Guard guard(m_lock);
    m_quantity = quantity;
}

int32_t CEbayItemThread::GetMaxQuantity() const {
    Guard guard(m_lock);
    return m_maxQuantity;
}

void CEbayItemThread::SetMaxQuantity(int32_t quantity) {
    {
        Guard guard(m_lock);
        // As with the maximum bid, an equal value ends here and Reschedule runs only after the
        // lock is released.
        if (m_maxQuantity == quantity) return;
        m_maxQuantity = quantity;
    }
    // A maximum quantity can arm the auction.
    Reschedule();
}

int32_t CEbayItemThread::GetSelectedShipping() const {
    Guard guard(m_lock);
    return m_selectedShipping;
}

bool CEbayItemThread::SetSelectedShipping(int32_t index) {
    Guard guard(m_lock);
    // -1 stands for no choice. With three options, -1 to 2 are accepted, while -2 and 3 are
    // refused and the old choice stays. The size is cast to a signed type because comparing -1
    // with an unsigned size would turn it into a huge number and refuse it.
    if (index < -1 || index >= static_cast<int32_t>(m_shippingOptions.size())) return false;
    m_selectedShipping = index;
    return true;
}

std::vector<CShippingOption> CEbayItemThread::GetShippingOptions() const {
    Guard guard(m_lock);
    return m_shippingOptions;
}

void CEbayItemThread::SetShippingOptions(std::vector<CShippingOption> options) {
    Guard guard(m_lock);
    m_shippingOptions = std::move(options);
    // The choice is an index, not an option. With choice 2, a new list of two options resets it to
    // -1; a new list of three keeps it, and it then means whatever now stands in third place.
    if (m_selectedShipping >= static_cast<int32_t>(m_shippingOptions.size())) m_selectedShipping = -1;
}

int32_t CEbayItemThread::GetShippingOptionCount() const {
    Guard guard(m_lock);
    return static_cast<int32_t>(m_shippingOptions.size());
}

// Appends without looking for an equal option, unlike MergeShippingOptions. The answer is the new
// option's index, in the form SetSelectedShipping takes.
int32_t CEbayItemThread::AddShippingOption(const CShippingOption& option) {
    Guard guard(m_lock);
    m_shippingOptions.push_back(option);
    return static_cast<int32_t>(m_shippingOptions.size()) - 1;
}

// Adds the options not held yet and answers how many. Each is compared with the growing list, so a
// duplicate within the input goes in once: A, B merged with B, C, C becomes A, B, C and the answer
// is 1. Additions go at the end, so the index of the selected option stays right.
int CEbayItemThread::MergeShippingOptions(const std::vector<CShippingOption>& options) {
    Guard guard(m_lock);
    int added = 0;
    for (const CShippingOption& option : options) {
        bool known = false;
        for (const CShippingOption& held : m_shippingOptions) {
            if (held == option) {
                known = true;
                break;
            }
        }
        if (!known) {
            m_shippingOptions.push_back(option);
            ++added;
        }
    }
    return added;
}

// --- Bid form values ---------------------------------------------------------------------------

ItemBidParams CEbayItemThread::GetBidParams() const {
    Guard guard(m_lock);
    // All four values are copied under one lock, so they belong together. They are matched by
    // position: the order here must follow the order of the members in ItemBidParams.
    return ItemBidParams{m_paramMaxBid, m_paramKey, m_paramPass, m_paramUiid};
}

void CEbayItemThread::SetParamMaxBid(std::string_view value) {
    Guard guard(m_lock);
    m_paramMaxBid = value;
}

void CEbayItemThread::SetParamKey(std::string_view value) {
    Guard guard(m_lock);
    m_paramKey = value;
}

void CEbayItemThread::SetParamPass(std::string_view value) {
    Guard guard(m_lock);
    m_paramPass = value;
}

// ParseBuyNowParams stores the form's value here, and BuyItNow reads it back through GetBidParams.
// An empty value makes BuyItNow stop with an error before it asks the user.
void CEbayItemThread::SetParamUiid(std::string_view value) {
    Guard guard(m_lock);
    m_paramUiid = value;
}

void CEbayItemThread::ResetBidParams() {
    m_log->Log("Resetting bid params...");
    Guard guard(m_lock);
    m_paramMaxBid.clear();
    m_paramKey.clear();
    m_paramPass.clear();
    m_paramUiid.clear();
}

// --- Thumbnail ---------------------------------------------------------------------------------

bool CEbayItemThread::LoadThumbnail(const std::string& path) {
    // Decode and scale without the lock; the result replaces the old pictures in one step.
    std::shared_ptr<const CPicture> source;
    std::shared_ptr<const CPicture> bitmap;
    std::shared_ptr<const CPicture> thumbnail;
    // 0 means no registered bitmap, and stays when the file can't be read.
    uint32_t handle = 0;
    CPicture picture;
    if (LoadPictureFile(path, picture)) {
        source = std::make_shared<const CPicture>(std::move(picture));
        // Made from *source because picture has just been moved from and no longer holds the
        // image.
        bitmap = std::make_shared<const CPicture>(FlattenOnWhite(*source));
        handle = RegisterPictureHandle(bitmap);
        CPicture scaled;
        // The width follows from the picture's own proportions at the fixed height. If it comes
        // out as 0, or scaling fails, the source and bitmap are still kept, but there is no
        // thumbnail and the method answers false.
        const int width = ScaledWidth(source->width, source->height, kThumbnailHeight);
        if (width > 0 && ScalePicture(*source, width, kThumbnailHeight, scaled)) {
            thumbnail = std::make_shared<const CPicture>(std::move(scaled));
        }
    }
    Guard guard(m_lock);
    // The path is stored even when loading failed, and the old pictures are then replaced by empty
    // pointers. Threads that fetched the old ones earlier keep them alive through their own shared
    // pointers.
    m_thumbnailPath = path;
    m_thumbnailSource = std::move(source);
    m_thumbnailBitmap = std::move(bitmap);
    m_thumbnailBitmapHandle = handle;
    m_thumbnail = std::move(thumbnail);
    // Asks the member, still under the lock, because the local thumbnail was emptied by the move.
    return m_thumbnail != nullptr;
}

void CEbayItemThread::ReleaseThumbnail() {
    Guard guard(m_lock);
    m_thumbnailSource.reset();
    m_thumbnail.reset();
    m_thumbnailBitmap.reset();
    // Cleared together with the bitmap, so that GetSummaryHtml doesn't name a picture the record
    // has let go.
    m_thumbnailBitmapHandle = 0;
    m_thumbnailPath.clear();
}

std::string CEbayItemThread::GetThumbnailPath() const {
    Guard guard(m_lock);
    return m_thumbnailPath;
}

std::shared_ptr<const CPicture> CEbayItemThread::GetThumbnail() const {
    Guard guard(m_lock);
    return m_thumbnail;
}

std::shared_ptr<const CPicture> CEbayItemThread::GetThumbnailBitmap() const {
    Guard guard(m_lock);
    return m_thumbnailBitmap;
}

uint32_t CEbayItemThread::GetThumbnailBitmapHandle() const {
    Guard guard(m_lock);
    return m_thumbnailBitmapHandle;
}

// --- Derived states ----------------------------------------------------------------------------

ItemRowState CEbayItemThread::RowStateOf(uint32_t flags) {
    // Losing is tested first, so it wins when both bits are set.
    if (flags & ITEM_FLAG_LOSING) return ItemRowState::Losing;
    if (flags & ITEM_FLAG_WINNING) return ItemRowState::Winning;
    return ItemRowState::Neutral;
}

bool CEbayItemThread::IsOverOf(uint32_t flags) {
    // An item that isn't enabled counts as over for its colours, even while its auction is still
    // running.
    return (flags & ITEM_FLAG_ENDED) != 0 || (flags & ITEM_FLAG_SNIPE_ENABLED) == 0;
}

// Picks the setting's name from the row state and from whether the item is over;
// FontColorSettingOf makes the same choice for the text. Change the two together, or a row gets a
// background and a font meant for different states.
std::string_view CEbayItemThread::BackgroundColorSettingOf(uint32_t flags) {
    const bool over = IsOverOf(flags);
    switch (RowStateOf(flags)) {
        case ItemRowState::Losing: return over ? Setting::ColorLostBackground : Setting::ColorLosingBackground;
        case ItemRowState::Winning: return over ? Setting::ColorWonBackground : Setting::ColorWinningBackground;
        case ItemRowState::Neutral: break;
    }
    return over ? Setting::ColorNeutralOverBackground : Setting::ColorNeutralBackground;
}

std::string_view CEbayItemThread::FontColorSettingOf(uint32_t flags) {
    const bool over = IsOverOf(flags);
    switch (RowStateOf(flags)) {
        case ItemRowState::Losing: return over ? Setting::ColorLostFont : Setting::ColorLosingFont;
        case ItemRowState::Winning: return over ? Setting::ColorWonFont : Setting::ColorWinningFont;
        case ItemRowState::Neutral: break;
    }
    return over ? Setting::ColorNeutralOverFont : Setting::ColorNeutralFont;
}

// Each test can only hide the item, so it has to pass them all: a winning item that has ended is
// hidden when completed items are off, even with winning ones on. The bits are tested singly, not
// through RowStateOf, so an item with both winning and losing set needs both to be shown.
bool CEbayItemThread::IsFilteredOutOf(uint32_t flags, bool showWinning, bool showLosing, bool showNeutral,
                                      bool showCompleted, bool showInactive) {
    const bool winning = (flags & ITEM_FLAG_WINNING) != 0;
    const bool losing = (flags & ITEM_FLAG_LOSING) != 0;
    if (winning && !showWinning) return true;
    if (losing && !showLosing) return true;
    if (!winning && !losing && !showNeutral) return true;
    if ((flags & ITEM_FLAG_ENDED) && !showCompleted) return true;
    if (!(flags & ITEM_FLAG_SNIPE_ENABLED) && !showInactive) return true;
    return false;
}

uint32_t CEbayItemThread::GetBackgroundColor() const {
    // The flags are read once and passed on, so the row state and the over state come from the
    // same moment.
    return static_cast<uint32_t>(theSettings.GetInt(BackgroundColorSettingOf(GetStatusFlags())));
}

uint32_t CEbayItemThread::GetFontColor() const {
    return static_cast<uint32_t>(theSettings.GetInt(FontColorSettingOf(GetStatusFlags())));
}

bool CEbayItemThread::IsFilteredOut(bool showWinning, bool showLosing, bool showNeutral, bool showCompleted,
                                    bool showInactive) const {
    return IsFilteredOutOf(GetStatusFlags(), showWinning, showLosing, showNeutral, showCompleted, showInactive);
}

// --- Texts the record builds -------------------------------------------------------------------

std::string CEbayItemThread::GetSummaryHtml() const {
    // Works from one snapshot, so the prices, flags and picture handle are read together and the
    // lock isn't held while the text is built.
    const EbayItemSnapshot s = GetSnapshot();
    const bool hasCurrentBid = (s.statusFlags & ITEM_FLAG_HAS_CURRENT_BID) != 0;
    const bool hasBuyItNow = (s.statusFlags & ITEM_FLAG_BUY_IT_NOW) != 0;
    // The number of rows the picture cell spans: Number and Name are always there, a current bid
    // adds two and Buy It Now one, so an item with both has 5. Keep this in step with the rows
    // written below.
    const int rows = 2 + (hasCurrentBid ? 2 : 0) + (hasBuyItNow ? 1 : 0);

    std::string html = "<table cellpadding=2><tr>";
    html += Printf("<td rowspan=%d><bmp handle=0x%x></td>", rows, s.thumbnailBitmapHandle);
    html +=
        "<td>Number:</td><td width=100%><font color=blue><b>" + EscapeMarkup(s.itemNumber) + "</b></font></td></tr>";
    // Escaping comes last, after the percent signs are undone, so a "<" in a title shows as a
    // character and can't open a tag.
    html += "<tr><td>Name:</td><td><font color=blue><b>" + EscapeMarkup(UndoPercentDoubling(s.title)) +
            "</b></font></td></tr>";
    if (hasCurrentBid) {
        html += "<tr><td>Current Bid:</td><td><b>" + EscapeMarkup(s.currency) +
                FormatLocalePriceCents(s.currentBidCents) + "</b>";
        // Stands inside the current bid's row, so the reserve is not mentioned for an item without
        // a current bid.
        if (s.statusFlags & ITEM_FLAG_RESERVE_NOT_MET) html += "<font color=red> Reserve not met!</font>";
        html += "</td></tr>";
        html += "<tr><td>Bid Count:</td><td>" + EscapeMarkup(s.bidCount) + "</td></tr>";
    }
    if (hasBuyItNow) {
        html += "<tr><td>Buy It Now:</td><td><b>" + EscapeMarkup(s.buyNowCurrency) +
                FormatLocalePriceCents(s.buyNowPriceCents) + "</b></td></tr>";
    }
    html += "</table>";
    return html;
}

EbayItemSnapshot CEbayItemThread::GetSnapshot() const {
    EbayItemSnapshot s;
    // Holds the lock for the whole copy, so the locked fields fit each other. The flags and the
    // end time are atomics that can be changed without this lock, so they may be slightly newer
    // than the rest.
    Guard guard(m_lock);
    s.itemNumber = m_itemNumber;
    s.title = m_title;
    s.statusFlags = m_statusFlags.load();
    s.endTime = GetEndTime();
    s.currentBidCents = m_currentBidCents;
    s.maxBidCents = m_maxBidCents;
    s.buyNowPriceCents = m_buyNowPriceCents;
    s.highBidder = m_highBidder;
    s.currency = m_currency;
    s.buyNowCurrency = m_buyNowCurrency;
    s.bidCount = m_bidCount;
    s.comments = m_comments;
    s.seller = m_seller;
    s.quantity = m_quantity;
    s.maxQuantity = m_maxQuantity;
    s.selectedShipping = m_selectedShipping;
    s.shippingOptions = m_shippingOptions;
    s.thumbnailPath = m_thumbnailPath;
    // Pictures are shared, not copied; they are const, so a snapshot can be read on another thread
    // while the record moves on to new ones.
    s.thumbnail = m_thumbnail;
    s.thumbnailBitmap = m_thumbnailBitmap;
    s.thumbnailBitmapHandle = m_thumbnailBitmapHandle;
    s.shownTimeLeft = m_shownTimeLeft;
    return s;
}

// --- Reset ---------------------------------------------------------------------------------------

void CEbayItemThread::ResetParsedState() {
    {
        // Clears the fields directly, because the lock is held already and ReleaseThumbnail would
        // take it again. The maximum bid, maximum quantity and comments are left as they are; so
        // are the seller, bid count and currencies, which keep their old texts until they are set
        // again.
        Guard guard(m_lock);
        m_title.clear();
        m_currentBidCents = 0;
        m_highBidder.clear();
        m_buyNowPriceCents = 0;
        m_quantity = 0;
        m_selectedShipping = -1;
        m_shippingOptions.clear();
        m_paramMaxBid.clear();
        m_paramKey.clear();
        m_paramPass.clear();
        m_paramUiid.clear();
        m_thumbnailSource.reset();
        m_thumbnail.reset();
        m_thumbnailBitmap.reset();
        m_thumbnailBitmapHandle = 0;
        m_thumbnailPath.clear();
        // The present, as in the constructor: the item has no time left until an end time is set.
        m_endTimeMs.store(ToMs(platform::GetClock().Now()));
        m_endTimeRead.store(false);
        m_successfulBids.store(0);
        m_englishPrices.store(false);
        m_parseShipping.store(true);
        m_adultItem.store(false);
    }
    // The user's enable bit is the user's setting, not a parsed value: it survives the reset.
    KeepOnlyFlags(ITEM_FLAG_SNIPE_ENABLED);
    // Back to the normal tick, also after the long wait of a failed operation; never 0, which
    // would turn the command loop without a pause.
    m_idleWait = kResetWait;
    // Both waits are set because OnGetBuyNowParamsDone copies m_idleWait into m_currentWait before
    // a retry; a long wait left in m_idleWait would come back there.
    m_currentWait = kResetWait;
    ResetWorkerState();
}

// --- Data file -----------------------------------------------------------------------------------

bool CEbayItemThread::IsTagAtLeast(std::string_view tag, std::string_view gate) {
    // std::char_traits<char> compares like memcmp: byte by byte as unsigned values, and a text
    // that is the beginning of a longer one is the smaller.
    return tag.compare(gate) >= 0;
}

// Moves the texts and the shipping list out of r, so the caller must not use them afterwards. The
// item number, end time, Buy It Now currency and thumbnail are not taken from r here.
void CEbayItemThread::StoreReadRecord(EbayItemSnapshot& r) {
    // Stored directly, not through UpdateFlags, so FlagsChanged does not run. The maximums below
    // likewise bypass their setters, and no Reschedule follows from this method.
    m_statusFlags.store(r.statusFlags);
    Guard guard(m_lock);
    m_title = std::move(r.title);
    m_maxBidCents = r.maxBidCents;
    m_highBidder = std::move(r.highBidder);
    m_currency = std::move(r.currency);
    m_currentBidCents = r.currentBidCents;
    m_bidCount = std::move(r.bidCount);
    m_comments = std::move(r.comments);
    m_seller = std::move(r.seller);
    m_buyNowPriceCents = r.buyNowPriceCents;
    m_quantity = r.quantity;
    m_maxQuantity = r.maxQuantity;
    m_shippingOptions = std::move(r.shippingOptions);
    // Checked against the member because r's list has just been moved from. With two options a
    // stored choice of 2 is out of range and becomes -1, no choice.
    const bool validChoice =
        r.selectedShipping >= -1 && r.selectedShipping < static_cast<int32_t>(m_shippingOptions.size());
    m_selectedShipping = validChoice ? r.selectedShipping : -1;
}
